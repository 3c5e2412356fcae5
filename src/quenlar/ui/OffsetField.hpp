#pragma once
// The text field of a row's offset: seconds in the user's locale with three
// decimals and no group separators. It hands on only what the user typed and
// changed: leaving it untouched writes nothing back, text that is not a
// finite number puts the shown value back, and so does Escape.

#include <QLineEdit>

#include <optional>

namespace quenlar {

class OffsetField : public QLineEdit {
    Q_OBJECT
  public:
    explicit OffsetField(QWidget* parent = nullptr);

    // Shows `offset` (a non-finite offset shows the placeholder). An edit in
    // progress is replaced.
    void setOffset(double offset);
    double offset() const { return offset_; }

    // Hands on the typed value when the user changed the text to another
    // finite number; otherwise shows the offset again. Runs when editing
    // finishes, and before any command (ContentView::commitPendingEdit).
    void commit();

    // The text of `offset` in `locale`, and the value of `text` (none when it
    // is not a finite number or uses group separators).
    static QString offsetText(double offset, const QLocale& locale);
    static std::optional<double> parseOffset(const QString& text, const QLocale& locale);

  signals:
    void offsetEdited(double offset);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void showOffset();

    double offset_ = 0;
};

} // namespace quenlar
