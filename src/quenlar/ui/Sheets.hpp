#pragma once
// The sheets of the main window: window-modal dialogs of a fixed width whose
// height follows their content; Escape closes them. The quick guide and the
// about sheet are built here.

#include <QDialog>

class QVBoxLayout;

namespace quenlar {

class AtelvoButton;

class Sheet : public QDialog {
    Q_OBJECT
  public:
    // `padding` on every side, `spacing` between the column's children.
    Sheet(int width, int padding, int spacing, QWidget* parent = nullptr);
    QVBoxLayout* column() const { return column_; }
    // Ends the column with a primary button at the trailing edge that Return
    // presses and that accepts the sheet.
    AtelvoButton* addClosingButton(const QString& title);
    // Sets the height that the column needs at the sheet's width.
    void fitHeight();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QVBoxLayout* column_;
};

// The quick guide: three steps and the limits of the exported timeline.
Sheet* makeGuide(QWidget* parent);
// One step of the guide: number, title and text.
QWidget* guideRow(const QString& number, const QString& title, const QString& text);
// The product's mark, name, version and description.
Sheet* makeAbout(QWidget* parent);

} // namespace quenlar
