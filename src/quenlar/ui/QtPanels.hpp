#pragma once
// The model's open and save panels as Qt file dialogs, run modally over the
// main window. The dialogs are Qt's own (not the desktop's), so that every
// request looks and behaves the same everywhere and several folders can be
// chosen at once.

#include <QPointer>
#include <QString>
#include <QWidget>

#include "quenlar/model/Panels.hpp"

class QFileDialog;

namespace quenlar {

class QtPanels : public Panels {
  public:
    // The window the dialogs open over; none until the window exists.
    void setParentWindow(QWidget* window) { parent_ = window; }

    std::optional<std::vector<std::filesystem::path>> runOpen(const OpenPanelRequest& request) override;
    std::optional<std::filesystem::path> runSave(const SavePanelRequest& request) override;

    // The name filter of the content types, e.g. "XML (*.xml *.XML)"; empty: any file.
    static QStringList nameFilters(const std::vector<ContentType>& types);

  private:
    // Shows `message` above the dialog's controls; nothing for an empty one.
    static void addMessage(QFileDialog& dialog, const std::string& message);
    void prepare(QFileDialog& dialog) const;
    void remember(const QFileDialog& dialog);

    QPointer<QWidget> parent_;
    // The folder the last dialog ended in, for this session only.
    QString lastDirectory_;
};

} // namespace quenlar
