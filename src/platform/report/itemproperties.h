#pragma once

#include "report/template.h"

#include <QWidget>
#include <memory>

namespace report {

namespace Ui {
class ItemProperties;
}

// The properties of the designer's selected object: its position, and the text and font of a text
// field or the end and width of a line. Object names of the editors: xSpin, ySpin, textEdit,
// widthSpin, heightSpin, fontCombo, fontSizeSpin, alignCombo, boldCheck, wrapCheck, x2Spin, y2Spin,
// lineWidthSpin.
class ItemProperties : public QWidget
{
    Q_OBJECT
public:
    explicit ItemProperties(QWidget* parent = nullptr);
    ~ItemProperties() override;

    // Shows an object's values, or none (nullptr: the editors are disabled). Showing is no edit.
    void showItem(const Item* item);
    // Writes the editors' values into an object of the kind shown.
    void apply(Item& item) const;

    // The text editor: focus with the whole text selected; replace the text; insert at the cursor.
    // Each of the last two is an edit, as typing is.
    void editText();
    void setText(const QString& text);
    void insertText(const QString& text);

signals:
    // The user changed a value in one of the editors.
    void edited();

private:
    std::unique_ptr<Ui::ItemProperties> m_ui;
};

} // namespace report
