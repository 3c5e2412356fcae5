#pragma once
// The small pieces of the theme: the brand mark, the upper-case caption above
// headings and the framed panel.

#include <QLabel>
#include <QWidget>

class QVBoxLayout;

namespace quenlar {

// Four accent bars in a square of `size`; decorative only.
class AtelvoMark : public QWidget {
    Q_OBJECT
  public:
    explicit AtelvoMark(double size, QWidget* parent = nullptr);
    double markSize() const { return size_; }
    // Relative heights of the bars, left to right.
    static constexpr double barHeights[4] = {0.45, 1.0, 0.73, 0.3};

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double size_;
};

// A caption shown in capitals: small medium mono, tracked, muted.
class AtelvoEyebrow : public QLabel {
    Q_OBJECT
  public:
    explicit AtelvoEyebrow(const QString& text = {}, QWidget* parent = nullptr);
    // Shows `text` in capitals, verbatim otherwise.
    void setText(const QString& text);
};

// A 1 px rule in the line colour, as wide as its layout makes it.
class AtelvoRule : public QWidget {
    Q_OBJECT
  public:
    explicit AtelvoRule(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A panel with rounded corners and a thin outline around its content, which
// is padded by 24 and drawn in ink unless it sets its own colour.
class AtelvoCard : public QWidget {
    Q_OBJECT
  public:
    explicit AtelvoCard(QWidget* parent = nullptr);
    // The card's column; its spacing is the caller's.
    QVBoxLayout* contentLayout() const { return layout_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QVBoxLayout* layout_;
};

} // namespace quenlar
