#pragma once
// Texts taken from data (names, paths, notes, the status line, errors) are
// shown exactly as they are, never as markup.

#include <QLabel>
#include <QString>

#include <array>
#include <utility>

namespace quenlar {

// Sets the colour that `widget` and its children draw their text in.
void setTextColour(QWidget* widget, const QColor& colour);

// A label showing `text` as plain text in `font` and `colour`; `wrap` breaks
// its lines at word boundaries, so that it is never cut.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, bool wrap = false);

// A tooltip that shows `text` literally: text that Qt would take for HTML is
// escaped (line breaks kept); anything else is returned unchanged.
QString plainToolTip(const QString& text);

// A plain-text label cut to at most `maxLines` lines: it wraps at word
// boundaries and ends its last line with "…" when the text needs more.
// Its height follows the lines shown.
class ElidedLabel : public QLabel {
    Q_OBJECT
  public:
    explicit ElidedLabel(int maxLines, QWidget* parent = nullptr);

    // The whole text; text() is what is shown.
    void setFullText(const QString& text);
    const QString& fullText() const { return fullText_; }
    int maxLines() const { return maxLines_; }
    bool isElided() const { return elided_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The lines of `text` in `font` at `width`, at most `maxLines` of them,
    // the last elided when the text needs more (then `elided` is set).
    static QStringList elidedLines(const QString& text, const QFont& font, int width, int maxLines,
                                   bool* elided = nullptr);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void relayout();
    void forgetHeights();

    int maxLines_;
    QString fullText_;
    bool elided_ = false;
    // The heights last asked for, by width, newest first.
    mutable std::array<std::pair<int, int>, 4> heights_;
};

} // namespace quenlar
