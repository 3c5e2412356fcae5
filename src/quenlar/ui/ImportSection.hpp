#pragma once
// What an empty window shows: a heading, one large tile for each way into a
// project (a timeline from the editor, or folders of media) and a note that
// the work stays on this computer. The tiles are disabled while a job runs.

#include <QWidget>

class QKeySequence;

namespace quenlar {

class AtelvoTile;
class ContentView;
class Model;

class ImportSection : public QWidget {
    Q_OBJECT
  public:
    explicit ImportSection(ContentView& view, QWidget* parent = nullptr);

    AtelvoTile* xmlTile() const { return xmlTile_; }
    AtelvoTile* foldersTile() const { return foldersTile_; }
    // How far the tiles' shadows reach beyond the section's column on either
    // side; the section is laid out that much wider than the column.
    static int sideOverhang();

  private:
    // One tile: symbol and shortcut text, title, subtitle, a rule and the
    // detail; it runs `command` when clicked.
    AtelvoTile* importTile(const QString& title, const QString& subtitle, const QString& detail,
                           const QString& symbol, const QKeySequence& shortcut, void (Model::*command)());

    ContentView& view_;
    AtelvoTile* xmlTile_;
    AtelvoTile* foldersTile_;
};

} // namespace quenlar
