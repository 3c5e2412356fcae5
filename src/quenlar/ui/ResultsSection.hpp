#pragma once
// The result rows of the main window and the review workflow on them: one
// framed row per element of the model's results, in order, each showing
// whether its clip is ready to align, its note, offset and score, with the
// controls to include the clip, edit the offset, confirm the match and open
// the audio review. The list follows the model's announcements: an appended
// row is inserted, a changed row is refreshed in place (a focused field keeps
// its focus), a reset builds every row anew. Every row is built, not only
// those on screen.

#include <QWidget>

#include <array>
#include <utility>
#include <vector>

#include "quenlar/model/ClipResult.hpp"

class QCheckBox;
class QLabel;
class QVBoxLayout;

namespace quenlar {

class AtelvoButton;
class ElidedLabel;
class Model;
class OffsetField;
class SymbolLabel;

// One row. Its edits go to the model by the row's id; the play button asks
// for the review of a copy of the row.
class ResultRow : public QWidget {
    Q_OBJECT
  public:
    explicit ResultRow(Model& model, QWidget* parent = nullptr);

    // Shows `row`, its controls enabled as `busy` allows.
    void display(const ClipResult& row, bool busy);
    const ClipResult& row() const { return row_; }

    OffsetField* offsetField() const { return offset_; }
    // The first of the row's controls, in reading order, that can take the
    // focus now; none when the row has none.
    QWidget* firstControl() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void reviewRequested(const quenlar::ClipResult& row);

  protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void includeClicked(bool checked);
    void forgetHeights();

    Model& model_;
    ClipResult row_;
    QWidget* content_;
    // The heights last asked for, by width, newest first.
    mutable std::array<std::pair<int, int>, 4> heights_;

    QCheckBox* include_;
    QLabel* trackChip_;
    ElidedLabel* name_;
    QLabel* sourceRange_;
    SymbolLabel* status_;
    ElidedLabel* note_;
    OffsetField* offset_;
    QLabel* score_;
    AtelvoButton* play_;
    AtelvoButton* confirm_;
};

class ResultsSection : public QWidget {
    Q_OBJECT
  public:
    explicit ResultsSection(Model& model, QWidget* parent = nullptr);

    // The row widgets, in the order of the model's results.
    const std::vector<ResultRow*>& rows() const { return rows_; }

    // Hands on an offset typed but not yet committed, so that a command
    // started now sees it.
    void commitPendingEdits();

  signals:
    void reviewRequested(const quenlar::ClipResult& row);

  private:
    void rebuild();
    static QVBoxLayout* column(QWidget* widget);
    void appendRow(const ClipResult& result);
    void insertRow(qsizetype index);
    void refreshRow(qsizetype index);
    void refreshAll();

    Model& model_;
    QVBoxLayout* layout_;
    // The rows' own widget, its column of blocks and the last block.
    QWidget* list_ = nullptr;
    QVBoxLayout* listLayout_ = nullptr;
    QWidget* lastBlock_ = nullptr;
    std::vector<ResultRow*> rows_;
};

} // namespace quenlar
