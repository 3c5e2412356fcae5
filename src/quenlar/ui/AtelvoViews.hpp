#pragma once
// The small pieces of the theme: the brand mark, the upper-case caption above
// headings, the framed panel, symbols beside or without text, and the layout
// helpers they need.

#include <QColor>
#include <QLabel>
#include <QLayoutItem>
#include <QWidget>

#include <memory>

#include <optional>

class QPainter;
class QVBoxLayout;

namespace quenlar {

// A rounded rectangle filled with `fill`, with a 1 px outline drawn inside its
// edge when `outline` is given.
void paintPanel(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
                const std::optional<QColor>& outline);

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

// A text after a symbol, both in one colour; the text wraps.
class SymbolLabel : public QWidget {
    Q_OBJECT
  public:
    explicit SymbolLabel(const QFont& font, QWidget* parent = nullptr);
    void set(const QString& symbol, const QString& text, const QColor& colour);
    QString symbol() const { return symbol_; }
    QString text() const;
    QColor colour() const { return colour_; }

  private:
    QLabel* icon_;
    QLabel* text_;
    QString symbol_;
    QColor colour_;
};

// One symbol of AtelvoIcons in a square of `symbolSize`, optionally on a
// rounded well that pads it; decorative, so it takes no focus.
class SymbolView : public QWidget {
    Q_OBJECT
  public:
    explicit SymbolView(int symbolSize, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, const QColor& colour);
    // A well of `fill` with corner `radius` around the symbol, `padding` wide.
    void setWell(const QColor& fill, double radius, int padding);
    QString symbol() const { return symbol_; }
    QColor colour() const { return colour_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int symbolSize_;
    QString symbol_;
    QColor colour_;
    std::optional<QColor> well_;
    double wellRadius_ = 0;
    int padding_ = 0;
};

// Sets the bottom margin of `label` so that, when it and a label in
// `neighbour` are aligned to the bottom of one row, their baselines meet
// (`label` has the smaller font).
void alignBaselineWith(QLabel* label, const QFont& neighbour);

// A layout item for a widget that paints beyond the rectangle its layout
// gives it, such as a shadow: the widget is given that rectangle grown by
// `overhang`, and the layout sees its sizes without it. `alignment` places
// the widget in its share as a layout's own alignment would.
class OverhangItem : public QLayoutItem {
  public:
    OverhangItem(QWidget* widget, const QMargins& overhang, Qt::Alignment alignment = {});

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    QSize maximumSize() const override;
    Qt::Orientations expandingDirections() const override;
    bool isEmpty() const override;
    void setGeometry(const QRect& rect) override;
    QRect geometry() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void invalidate() override;
    QWidget* widget() const override;

  private:
    QSize without(const QSize& size) const;

    std::unique_ptr<QWidgetItem> item_;
    QMargins overhang_;
};

} // namespace quenlar
