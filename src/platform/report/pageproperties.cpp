/*
 * Moves a template's paper size, margins and print options between a Template and a form of
 * editors. showTemplate fills the editors without emitting edited, and apply writes them back
 * after checking the margins against the paper. The editors' changes are all forwarded to the one
 * signal edited.
 */
#include "report/pageproperties.h"

#include "ui_pageproperties.h"

#include <QLineEdit>
#include <QPrinterInfo>
#include <QSignalBlocker>

namespace report {

PageProperties::PageProperties(QWidget* parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::PageProperties>())
{
    m_ui->setupUi(this);
    // The empty first entry lets the user go back to the default printer after choosing another.
    m_ui->printerCombo->addItem(QString());
    m_ui->printerCombo->addItems(QPrinterInfo::availablePrinterNames());
    // Needs printerCombo to be editable in the form, since lineEdit() is null otherwise.
    m_ui->printerCombo->lineEdit()->setPlaceholderText(QStringLiteral("默认打印机"));
    // The same limits that Template::fromXml sets for copies, so a count chosen here can be read
    // back.
    m_ui->copiesSpin->setRange(1, Template::MaxCopies);

    for (QDoubleSpinBox* spin : {m_ui->paperWidthSpin, m_ui->paperHeightSpin, m_ui->marginLeftSpin,
                                 m_ui->marginTopSpin, m_ui->marginRightSpin, m_ui->marginBottomSpin})
        connect(spin, &QDoubleSpinBox::valueChanged, this, &PageProperties::edited);
    connect(m_ui->printerCombo, &QComboBox::currentTextChanged, this, &PageProperties::edited);
    connect(m_ui->copiesSpin, &QSpinBox::valueChanged, this, &PageProperties::edited);
    connect(m_ui->showDialogCheck, &QCheckBox::toggled, this, &PageProperties::edited);
}

// Defined here, where Ui::PageProperties is complete and can be deleted.
PageProperties::~PageProperties() = default;

void PageProperties::showTemplate(const Template& t)
{
    // The editors take the template's values; their change signals must not read as edits.
    const QSignalBlocker blocker(this);
    m_ui->paperWidthSpin->setValue(t.paperSize().width());
    m_ui->paperHeightSpin->setValue(t.paperSize().height());
    m_ui->marginLeftSpin->setValue(t.margins().left());
    m_ui->marginTopSpin->setValue(t.margins().top());
    m_ui->marginRightSpin->setValue(t.margins().right());
    m_ui->marginBottomSpin->setValue(t.margins().bottom());
    // In an editable combo box this sets the text itself, so a printer that is not installed here
    // is still shown and is written back by apply.
    m_ui->printerCombo->setCurrentText(t.printOptions().printerName);
    m_ui->copiesSpin->setValue(t.printOptions().copies);
    m_ui->showDialogCheck->setChecked(t.printOptions().showDialog);
}

bool PageProperties::apply(Template& t) const
{
    const QSizeF paper(m_ui->paperWidthSpin->value(), m_ui->paperHeightSpin->value());
    const QMarginsF margins(m_ui->marginLeftSpin->value(), m_ui->marginTopSpin->value(),
                            m_ui->marginRightSpin->value(), m_ui->marginBottomSpin->value());
    // Equality is refused too: margins of 40 and 40 on paper 80 wide leave a content width of 0.
    // Template::fromXml applies the same rule, and checking before the first setter keeps the
    // template unchanged on failure.
    if (margins.left() + margins.right() >= paper.width() ||
        margins.top() + margins.bottom() >= paper.height())
        return false;
    t.setPaperSize(paper);
    t.setMargins(margins);
    // A name of nothing but spaces becomes empty and so means the default printer.
    t.printOptions().printerName = m_ui->printerCombo->currentText().trimmed();
    t.printOptions().copies = m_ui->copiesSpin->value();
    t.printOptions().showDialog = m_ui->showDialogCheck->isChecked();
    return true;
}

} // namespace report
