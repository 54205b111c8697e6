/*
 * Moves the values of one Item between the model and a form of editors, in both directions.
 * showItem fills the editors and apply reads them back; the editors' change signals are all
 * forwarded to the one signal edited, so a listener calls apply without knowing which field
 * changed. No Item is kept here: the editors hold the only state. What has no editor, such as
 * qrCode, therefore stays as it is in the Item handed to apply.
 */
#include "report/itemproperties.h"

#include "ui_itemproperties.h"

#include <QSignalBlocker>

namespace report {

ItemProperties::ItemProperties(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::ItemProperties>())
{
    m_ui->setupUi(this);
    // The enum value travels as the entry's data, so showItem and apply do not depend on the order
    // of the entries.
    m_ui->alignCombo->addItem(QStringLiteral("左对齐"), int(Alignment::Left));
    m_ui->alignCombo->addItem(QStringLiteral("居中"), int(Alignment::Center));
    m_ui->alignCombo->addItem(QStringLiteral("右对齐"), int(Alignment::Right));

    // Connected after the combo box is filled: its first entry moves the current index from -1 to
    // 0, which would otherwise count as an edit.
    for (QDoubleSpinBox* spin : {m_ui->xSpin, m_ui->ySpin, m_ui->widthSpin, m_ui->heightSpin, m_ui->x2Spin,
                                 m_ui->y2Spin, m_ui->lineWidthSpin, m_ui->fontSizeSpin})
        connect(spin, &QDoubleSpinBox::valueChanged, this, &ItemProperties::edited);
    connect(m_ui->textEdit, &QPlainTextEdit::textChanged, this, &ItemProperties::edited);
    connect(m_ui->fontCombo, &QFontComboBox::currentFontChanged, this, &ItemProperties::edited);
    connect(m_ui->boldCheck, &QCheckBox::toggled, this, &ItemProperties::edited);
    connect(m_ui->wrapCheck, &QCheckBox::toggled, this, &ItemProperties::edited);
    connect(m_ui->alignCombo, &QComboBox::currentIndexChanged, this, &ItemProperties::edited);
}

// Defined here because the unique_ptr can only delete Ui::ItemProperties where that type is
// complete.
ItemProperties::~ItemProperties() = default;

// Blocking this widget is enough: the editors still emit and update themselves, but edited, to
// which they are chained, stays silent until the return.
void ItemProperties::showItem(const Item* item)
{
    // The editors take the object's values; their change signals must not read as edits.
    const QSignalBlocker blocker(this);
    // With nullptr a default Item is shown, which clears the previous object's values out of the
    // disabled editors.
    const Item none;
    const Item& shown = item ? *item : none;
    const bool isText = item && item->kind == Item::Kind::Text;
    const bool isLine = item && item->kind == Item::Kind::Line;

    m_ui->positionGroup->setEnabled(item);
    m_ui->textGroup->setEnabled(isText);
    m_ui->lineGroup->setEnabled(isLine);

    // xSpin and ySpin serve both kinds: the first end of a line, or the top-left corner of a text
    // field.
    if (isLine) {
        m_ui->xSpin->setValue(shown.line.x1());
        m_ui->ySpin->setValue(shown.line.y1());
        m_ui->x2Spin->setValue(shown.line.x2());
        m_ui->y2Spin->setValue(shown.line.y2());
        m_ui->lineWidthSpin->setValue(shown.lineWidth);
    } else {
        m_ui->xSpin->setValue(shown.rect.x());
        m_ui->ySpin->setValue(shown.rect.y());
    }
    // For a line the text editors keep their old contents. That does no harm, as their group is
    // disabled and apply does not read them for a line.
    if (isText || !item) {
        // The same text stays as it is, with the cursor where the user left it.
        if (m_ui->textEdit->toPlainText() != shown.text)
            m_ui->textEdit->setPlainText(shown.text);
        m_ui->widthSpin->setValue(shown.rect.width());
        m_ui->heightSpin->setValue(shown.rect.height());
        m_ui->fontCombo->setCurrentFont(QFont(shown.fontFamily));
        m_ui->fontSizeSpin->setValue(shown.fontSize);
        m_ui->boldCheck->setChecked(shown.bold);
        m_ui->wrapCheck->setChecked(shown.wordWrap);
        m_ui->alignCombo->setCurrentIndex(m_ui->alignCombo->findData(int(shown.alignment)));
    }
}

// item.kind decides which editors are read and is itself left alone. A line returns before the
// text members are touched, and a text field keeps its line members.
void ItemProperties::apply(Item& item) const
{
    if (item.kind == Item::Kind::Line) {
        item.line =
            QLineF(m_ui->xSpin->value(), m_ui->ySpin->value(), m_ui->x2Spin->value(), m_ui->y2Spin->value());
        item.lineWidth = m_ui->lineWidthSpin->value();
        return;
    }
    item.rect = QRectF(m_ui->xSpin->value(), m_ui->ySpin->value(), m_ui->widthSpin->value(),
                       m_ui->heightSpin->value());
    item.text = m_ui->textEdit->toPlainText();
    item.fontFamily = m_ui->fontCombo->currentFont().family();
    item.fontSize = m_ui->fontSizeSpin->value();
    item.bold = m_ui->boldCheck->isChecked();
    item.wordWrap = m_ui->wrapCheck->isChecked();
    item.alignment = Alignment(m_ui->alignCombo->currentData().toInt());
}

// With everything selected, the first character typed replaces the old text.
void ItemProperties::editText()
{
    m_ui->textEdit->setFocus();
    m_ui->textEdit->selectAll();
}

void ItemProperties::setText(const QString& text)
{
    m_ui->textEdit->setPlainText(text);
}

// Replaces the selection if there is one. The focus goes back to the editor so that typing
// continues right behind the inserted text.
void ItemProperties::insertText(const QString& text)
{
    m_ui->textEdit->insertPlainText(text);
    m_ui->textEdit->setFocus();
}

} // namespace report
