#pragma once
// A switch-style toggle of the theme: its title, then a rounded track whose
// knob slides to the accent side when on.

#include <QAbstractButton>

namespace quenlar {

class FocusRing;

class AtelvoSwitch : public QAbstractButton {
    Q_OBJECT
  public:
    explicit AtelvoSwitch(const QString& title, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    FocusRing* focusRing_;
};

} // namespace quenlar
