#pragma once
// The two painted button styles of the theme. Each holds its own hover state,
// which eases in and out unless reduce motion is on; hover changes show only
// while the button is enabled.

#include <QAbstractButton>
#include <QImage>
#include <QMargins>
#include <QPushButton>

class QGraphicsOpacityEffect;
class QKeyEvent;
class QVariantAnimation;

namespace quenlar {

class FocusRing;

// Return and Enter press a focused button or tile as Space does, as on the
// desktop; a key held down presses it once. True when the key was one of them.
bool pressedByKey(QAbstractButton& button, const QKeyEvent& event);

// The hover flag of one painted button and its eased 0…1 value.
class HoverState : public QObject {
    Q_OBJECT
  public:
    HoverState(QWidget* owner, int durationMs);
    bool hovering() const { return hovering_; }
    double value() const { return value_; }
    void setHovering(bool hovering);

  private:
    QWidget* owner_;
    QVariantAnimation* animation_;
    bool hovering_ = false;
    double value_ = 0;
};

// An ordinary (panel) or primary (accent) button: 12 px semibold text with an
// optional symbol, padded 16/12 on a rounded panel. A QPushButton, so a
// primary button can be a dialog's default and answer Return; with the focus,
// any of them answers Return and Enter.
class AtelvoButton : public QPushButton {
    Q_OBJECT
  public:
    explicit AtelvoButton(const QString& text = {}, bool primary = false, QWidget* parent = nullptr);

    bool primary() const { return primary_; }
    void setPrimary(bool primary);
    // A symbol of AtelvoIcons drawn before the text in the text's colour.
    QString symbol() const { return symbol_; }
    void setSymbol(const QString& name);
    bool hovering() const { return hover_->hovering(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    bool primary_;
    QString symbol_;
    HoverState* hover_;
    FocusRing* focusRing_;
};

// A large import tile: a rounded panel with a soft shadow, whose content is
// laid out by its owner. The shadow is painted in a margin around the panel
// (contentsMargins() leaves it out, so a layout set on the tile fills the
// panel); the tile fades through an opacity effect when pressed or disabled.
class AtelvoTile : public QAbstractButton {
    Q_OBJECT
  public:
    explicit AtelvoTile(QWidget* parent = nullptr);

    bool hovering() const { return hover_->hovering(); }
    // The panel inside the shadow margin.
    QRect surface() const;
    static QMargins shadowMargins();
    // The opacity the tile is shown at: 0.4 disabled, 0.75 pressed, else 1.
    double shownOpacity() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool hitButton(const QPoint& position) const override;

  private:
    void refreshOpacity();
    void setHoveringAt(const QPointF& position);

    HoverState* hover_;
    FocusRing* focusRing_;
    QGraphicsOpacityEffect* fade_;
    QImage shadow_;
};

} // namespace quenlar
