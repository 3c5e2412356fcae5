/*
 * Draws and drives two kinds of button: a compact one with text and symbol, and a tile with a soft
 * shadow. Both pass pointer events to a HoverState, whose value between 0 and 1 blends the colours
 * at the next repaint, and both route Return and Enter through pressedByKey. The button dims its
 * own painter when pressed or disabled, while the tile uses a graphics effect that must be
 * refreshed whenever either state changes. The tile also caches its shadow image and drops it on
 * resize.
 */
#include "quenlar/ui/AtelvoButton.hpp"

#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <vector>

#include "quenlar/ui/Atelvo.hpp"
#include "quenlar/ui/AtelvoIcons.hpp"
#include "quenlar/ui/AtelvoViews.hpp"
#include "quenlar/ui/FocusRing.hpp"

namespace quenlar {

namespace {

constexpr int buttonHoverMs = 160;
constexpr int tileHoverMs = 180;
constexpr double buttonRadius = 9;
constexpr int buttonPaddingX = 16;
constexpr int buttonPaddingY = 12;
constexpr int symbolSpacing = 6;
constexpr double tileRadius = 16;
constexpr double shadowBlur = 18;
constexpr double shadowOffsetY = 8;
constexpr double shadowOpacity = 0.12;

// Linear in each channel, alpha included: t = 0 gives the first colour and t = 1 the second.
QColor mixed(const QColor& from, const QColor& to, double t) {
    auto mix = [t](float a, float b) { return static_cast<float>(a + (b - a) * t); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
                            mix(from.blueF(), to.blueF()), mix(from.alphaF(), to.alphaF()));
}

// Disabled takes precedence over pressed.
double pressOpacity(const QAbstractButton& button, double pressed) {
    if (!button.isEnabled())
        return 0.4;
    return button.isDown() ? pressed : 1.0;
}

QPen outlinePen(const QColor& colour) {
    return QPen(colour, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
}

// Three box blurs in each direction approximate a Gaussian of sigma ≈ radius.
void blur(std::vector<float>& pixels, int width, int height, int radius) {
    std::vector<float> line;
    // Blurs `count` lines of `length` pixels. `at` returns a reference to pixel i of line c, so
    // the same code serves rows and columns.
    auto pass = [&](int count, int length, auto at) {
        line.resize(static_cast<std::size_t>(length));
        for (int c = 0; c < count; ++c) {
            for (int repeat = 0; repeat < 3; ++repeat) {
                // The averages are read from this copy, because the pixels themselves are
                // overwritten along the way.
                for (int i = 0; i < length; ++i)
                    line[static_cast<std::size_t>(i)] = at(c, i);
                // The window around pixel 0. From here one pixel leaves and one enters per step,
                // so the cost does not grow with the radius.
                double sum = 0;
                for (int i = -radius; i <= radius; ++i)
                    if (i >= 0 && i < length)
                        sum += line[static_cast<std::size_t>(i)];
                for (int i = 0; i < length; ++i) {
                    at(c, i) = static_cast<float>(sum / (2 * radius + 1));
                    const int out = i - radius, in = i + radius + 1;
                    if (out >= 0)
                        sum -= line[static_cast<std::size_t>(out)];
                    if (in < length)
                        sum += line[static_cast<std::size_t>(in)];
                }
            }
        }
    };
    auto index = [width](int x, int y) { return static_cast<std::size_t>(y) * width + x; };
    // Blurring the rows and then the columns gives the same result as a square window, at far less
    // cost.
    pass(height, width, [&](int y, int x) -> float& { return pixels[index(x, y)]; });
    pass(width, height, [&](int x, int y) -> float& { return pixels[index(x, y)]; });
}

} // namespace

bool pressedByKey(QAbstractButton& button, const QKeyEvent& event) {
    // Qt's buttons react to the space bar by themselves; this adds Return and Enter. The keypad
    // modifier is tolerated because the keypad's Enter carries it, while any other modifier leaves
    // the key to the base class.
    const bool activation = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
    if (!activation || (event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    // Holding the key down clicks once. The repeats still count as handled, so the caller does not
    // pass them on.
    if (!event.isAutoRepeat())
        button.click();
    return true;
}

// --- hover -------------------------------------------------------------------

HoverState::HoverState(QWidget* owner, int durationMs)
    : QObject(owner), owner_(owner), animation_(new QVariantAnimation(this)) {
    // The animation belongs to this object and this object to its owner, so the callback cannot
    // outlive the widget it repaints.
    animation_->setDuration(durationMs);
    animation_->setEasingCurve(QEasingCurve::OutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        value_ = value.toDouble();
        owner_->update();
    });
}

void HoverState::setHovering(bool hovering) {
    // The tile calls this on every mouse move; without the check each move would restart the fade.
    if (hovering == hovering_)
        return;
    hovering_ = hovering;
    // Stopped before the reduced motion branch as well, since a fade still running would overwrite
    // the value set there.
    animation_->stop();
    const double target = hovering ? 1.0 : 0.0;
    if (Atelvo::reduceMotion()) {
        value_ = target;
        owner_->update();
        return;
    }
    // Starting from the current value avoids a jump when the pointer turns back midway: leaving at
    // 0.6 fades from 0.6 to 0.
    animation_->setStartValue(value_);
    animation_->setEndValue(target);
    animation_->start();
}

// --- button ------------------------------------------------------------------

AtelvoButton::AtelvoButton(const QString& text, bool primary, QWidget* parent)
    : QPushButton(text, parent), primary_(primary), hover_(new HoverState(this, buttonHoverMs)),
      focusRing_(new FocusRing(this)) {
    setFont(Atelvo::font(12, QFont::DemiBold));
    // In a dialog, push buttons are auto-default, and Return pressed in another field could then
    // click this one.
    setAutoDefault(false);
    setDefault(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AtelvoButton::setPrimary(bool primary) {
    if (primary == primary_)
        return;
    primary_ = primary;
    update();
}

void AtelvoButton::setSymbol(const QString& name) {
    symbol_ = name;
    // A symbol changes the size hint, so the layout has to ask for it again. A change of primary
    // only affects colours and needs just the repaint.
    updateGeometry();
    update();
}

QSize AtelvoButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The symbol is a square as high as the text line. paintEvent measures in the same way, and
    // the two must stay in step. Text 60 wide and 15 high with a symbol gives 60 + 15 + 6 + 32 =
    // 113 by 15 + 24 = 39.
    const int symbolSize = metrics.height();
    int width = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    if (!symbol_.isEmpty())
        width += symbolSize + (text().isEmpty() ? 0 : symbolSpacing);
    return {width + 2 * buttonPaddingX, metrics.height() + 2 * buttonPaddingY};
}

QSize AtelvoButton::minimumSizeHint() const {
    // Keeps a layout from squeezing the button below its content.
    return sizeHint();
}

bool AtelvoButton::event(QEvent* event) {
    if (event->type() == QEvent::Enter)
        hover_->setHovering(true);
    else if (event->type() == QEvent::Leave)
        hover_->setHovering(false);
    return QPushButton::event(event);
}

void AtelvoButton::keyPressEvent(QKeyEvent* event) {
    if (!pressedByKey(*this, *event))
        QPushButton::keyPressEvent(event);
}

void AtelvoButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before any drawing, so it dims the fill, symbol, text and focus ring alike.
    painter.setOpacity(pressOpacity(*this, 0.7));

    QColor fill = Atelvo::accent();
    // A disabled button ignores the hover value, which may still be above 0 from before. A primary
    // one keeps its accent fill regardless of hover.
    if (!primary_)
        fill = isEnabled() ? mixed(Atelvo::panel(), Atelvo::elevated(), hover_->value()) : Atelvo::panel();
    paintPanel(painter, QRectF(rect()), buttonRadius, fill,
               primary_ ? std::nullopt : std::optional<QColor>(Atelvo::line()));
    focusRing_->paint(painter, QRectF(rect()), buttonRadius);

    const QColor foreground = primary_ ? Atelvo::panel() : Atelvo::ink();
    const QFontMetrics metrics(font());
    const int symbolSize = metrics.height();
    const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    int contentWidth = textWidth;
    if (!symbol_.isEmpty())
        contentWidth += symbolSize + (text().isEmpty() ? 0 : symbolSpacing);
    // Symbol and text are centred as one group.
    double x = (width() - contentWidth) / 2.0;
    if (!symbol_.isEmpty()) {
        AtelvoIcons::paint(painter, QRectF(x, (height() - symbolSize) / 2.0, symbolSize, symbolSize), symbol_,
                           foreground);
        x += symbolSize + symbolSpacing;
    }
    if (!text().isEmpty()) {
        painter.setPen(foreground);
        painter.setFont(font());
        // The extra pixel leaves room where the rounded text width falls slightly short.
        painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
}

// --- tile ----------------------------------------------------------------------

AtelvoTile::AtelvoTile(QWidget* parent)
    : QAbstractButton(parent), hover_(new HoverState(this, tileHoverMs)), focusRing_(new FocusRing(this)),
      fade_(new QGraphicsOpacityEffect(this)) {
    // Keeps a layout inside the tile on the painted surface, clear of the shadow.
    setContentsMargins(shadowMargins());
    // Without tracking, moves arrive only while a button is held, and crossing from the shadow
    // margin onto the surface would go unnoticed.
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The effect fades child widgets together with the tile, which the opacity of the tile's own
    // painter would not reach.
    setGraphicsEffect(fade_);
    connect(this, &QAbstractButton::pressed, this, &AtelvoTile::refreshOpacity);
    connect(this, &QAbstractButton::released, this, &AtelvoTile::refreshOpacity);
    refreshOpacity();
}

QMargins AtelvoTile::shadowMargins() {
    const int blurRadius = static_cast<int>(shadowBlur);
    const int offset = static_cast<int>(shadowOffsetY);
    // A blur of 18 moved down by 8 gives 18 left and right, 10 above and 26 below.
    return {blurRadius, std::max(0, blurRadius - offset), blurRadius, blurRadius + offset};
}

QRect AtelvoTile::surface() const {
    return rect().marginsRemoved(shadowMargins());
}

double AtelvoTile::shownOpacity() const {
    return pressOpacity(*this, 0.75);
}

void AtelvoTile::refreshOpacity() {
    fade_->setOpacity(shownOpacity());
    // Without fading, the effect would only cost an offscreen pass.
    fade_->setEnabled(shownOpacity() < 1.0);
}

// Qt asks this on a press, so the shadow and the cut-off corners do not react to clicks. Hovering
// uses the same test.
bool AtelvoTile::hitButton(const QPoint& position) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(surface()), tileRadius, tileRadius);
    return shape.contains(QPointF(position));
}

void AtelvoTile::setHoveringAt(const QPointF& position) {
    hover_->setHovering(hitButton(position.toPoint()));
}

bool AtelvoTile::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter:
        // Entering the widget may only mean entering its shadow margin, so the position decides.
        setHoveringAt(static_cast<QEnterEvent*>(event)->position());
        break;
    case QEvent::MouseMove:
        setHoveringAt(static_cast<QMouseEvent*>(event)->position());
        break;
    case QEvent::Leave:
        hover_->setHovering(false);
        break;
    case QEvent::MouseButtonRelease: {
        // A release off the tile ends the press without the released signal.
        const bool handled = QAbstractButton::event(event);
        // Refreshed after the base class has handled the release, when the down state is already
        // updated.
        refreshOpacity();
        return handled;
    }
    default:
        break;
    }
    return QAbstractButton::event(event);
}

void AtelvoTile::keyPressEvent(QKeyEvent* event) {
    if (!pressedByKey(*this, *event))
        QAbstractButton::keyPressEvent(event);
}

void AtelvoTile::changeEvent(QEvent* event) {
    // The new enabled state is already in force when this event arrives.
    if (event->type() == QEvent::EnabledChange)
        refreshOpacity();
    QAbstractButton::changeEvent(event);
}

void AtelvoTile::resizeEvent(QResizeEvent* event) {
    // An empty image makes the next paint build the shadow for the new size.
    shadow_ = QImage();
    QAbstractButton::resizeEvent(event);
}

void AtelvoTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF panel(surface());

    if (shadow_.isNull() && !size().isEmpty()) {
        // The panel's silhouette, moved down and blurred, kept until the size changes.
        const int w = width(), h = height();
        QImage silhouette(w, h, QImage::Format_Alpha8);
        silhouette.fill(0);
        {
            // The inner scope ends this painter before the image's pixels are read.
            QPainter shape(&silhouette);
            shape.setRenderHint(QPainter::Antialiasing);
            shape.setPen(Qt::NoPen);
            shape.setBrush(QColor(0, 0, 0, 255));
            shape.drawRoundedRect(panel.translated(0, shadowOffsetY), tileRadius, tileRadius);
        }
        std::vector<float> alpha(static_cast<std::size_t>(w) * h);
        // Read line by line, because the image may pad its scan lines beyond the width.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                alpha[static_cast<std::size_t>(y) * w + x] = silhouette.constScanLine(y)[x];
        // Half of 18 gives a radius of 9, so each average spans 19 pixels.
        blur(alpha, w, h, static_cast<int>(shadowBlur / 2));
        shadow_ = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < h; ++y) {
            auto* row = reinterpret_cast<QRgb*>(shadow_.scanLine(y));
            for (int x = 0; x < w; ++x) {
                // Full coverage of 255 becomes 30.6, rounded to 31. Black has no colour channels
                // to scale, so the pixel is valid as premultiplied.
                const int a =
                    static_cast<int>(std::lround(alpha[static_cast<std::size_t>(y) * w + x] * shadowOpacity));
                row[x] = qRgba(0, 0, 0, std::clamp(a, 0, 255));
            }
        }
    }
    // Drawn first, so that the panel covers the middle and only the rim shows.
    painter.drawImage(0, 0, shadow_);

    const double hover = isEnabled() ? hover_->value() : 0.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(mixed(Atelvo::panel(), Atelvo::elevated(), hover));
    painter.drawRoundedRect(panel, tileRadius, tileRadius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(outlinePen(mixed(Atelvo::line(), Atelvo::withOpacity(Atelvo::accent(), 0.65), hover)));
    // A one pixel pen straddles its path, so the half pixel inset puts the outline on whole pixels
    // inside the panel's edge. The radius shrinks equally to keep the corners parallel.
    painter.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), tileRadius - 0.5, tileRadius - 0.5);
    focusRing_->paint(painter, panel, tileRadius);
}

} // namespace quenlar
