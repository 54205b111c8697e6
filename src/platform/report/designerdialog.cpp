/*
 * Edits a receipt template on a canvas, in property panes and through an item list, with a
 * rendered preview beside them. The dialog holds the model and the canvas works on it directly,
 * while the canvas holds the selection, which the list and the item pane follow through
 * showSelection. Edits end in changed, which sets the modified mark and brings the list, canvas,
 * preview and title up to date. saveTemplate clears the mark, and reject asks about it before
 * closing.
 */
#include "report/designerdialog.h"

#include "core/error.h"
#include "report/designercanvas.h"
#include "report/itemproperties.h"
#include "report/pageproperties.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui_designerdialog.h"

#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>

namespace report {

namespace {

constexpr int PreviewDpi = 110; // until the pane has a width to fit

QString placeholder(const QString& name)
{
    return QLatin1Char('[') + name + QLatin1Char(']');
}

// A blank receipt for the 80 mm printers of the toll gates.
Template newTicket()
{
    Template t;
    t.setPaperSize(QSizeF(80.0, 100.0));
    t.setMargins(QMarginsF(4.0, 4.0, 4.0, 4.0));
    return t;
}

} // namespace

DesignerDialog::DesignerDialog(const QString& templatePath, Values previewValues, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::DesignerDialog>()), m_path(templatePath),
      m_previewValues(std::move(previewValues)), m_model(newTicket())
{
    m_ui->setupUi(this);
    QString loadError;
    // A path without a file is no error and starts with the blank ticket. When loading throws, the
    // assignment does not take place, so the blank ticket stays; the message waits until the
    // window is complete.
    if (QFileInfo::exists(m_path)) {
        try {
            m_model = Template::load(m_path);
        } catch (const TemplateError& e) {
            loadError = e.message();
        }
    }
    // The canvas keeps a pointer to m_model, so the template may be replaced by assignment but has
    // to stay the same object.
    m_canvas = new DesignerCanvas(&m_model, m_ui->pageArea);
    m_canvas->setObjectName(QStringLiteral("canvas"));
    m_canvas->resize(m_canvas->sizeHint());
    m_ui->pageArea->setWidget(m_canvas);
    m_ui->pageArea->setBackgroundRole(QPalette::Dark);
    connectEditors();

    showPage();
    fillItemList();
    setVariables({});
    showSelection();
    refresh();
    updateTitle();
    if (!loadError.isEmpty()) {
        m_ui->statusLabel->setText(QStringLiteral("模板无法读取，已换成空白小票。"));
        ui::Dialogs::error(this, loadError + QStringLiteral("\n将以空白小票开始编辑，保存后替换原文件。"));
    }
}

// Defaulted here because the unique_ptr to the Ui class needs the full type to delete it.
DesignerDialog::~DesignerDialog() = default;

Template& DesignerDialog::model()
{
    return m_model;
}

QString DesignerDialog::templatePath() const
{
    return m_path;
}

bool DesignerDialog::isModified() const
{
    return m_modified;
}

int DesignerDialog::selectedIndex() const
{
    return m_canvas->selected();
}

DesignerCanvas* DesignerDialog::canvas() const
{
    return m_canvas;
}

void DesignerDialog::connectEditors()
{
    connect(m_ui->addTextButton, &QPushButton::clicked, this, &DesignerDialog::addTextField);
    connect(m_ui->addLineButton, &QPushButton::clicked, this, &DesignerDialog::addLine);
    connect(m_ui->deleteButton, &QPushButton::clicked, this, &DesignerDialog::deleteSelected);
    connect(m_ui->insertVariableButton, &QPushButton::clicked, this, &DesignerDialog::insertChosenVariable);
    connect(m_ui->testPrintButton, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { testPrint(); }); });
    connect(m_ui->saveButton, &QPushButton::clicked, this, [this] { saveTemplate(); });
    connect(m_ui->closeButton, &QPushButton::clicked, this, &DesignerDialog::reject);

    connect(m_canvas, &DesignerCanvas::selectionChanged, this, [this] { showSelection(); });
    connect(m_canvas, &DesignerCanvas::itemChanged, this, [this] {
        // The item pane takes over the new position before the list and the preview are refreshed.
        showSelection();
        changed();
    });
    connect(m_canvas, &DesignerCanvas::deleteRequested, this, &DesignerDialog::deleteSelected);
    connect(m_ui->itemList, &QListWidget::currentRowChanged, this, &DesignerDialog::selectItem);
    connect(m_ui->itemProperties, &ItemProperties::edited, this, &DesignerDialog::editedItem);
    connect(m_ui->pageProperties, &PageProperties::edited, this, &DesignerDialog::editedPage);
}

void DesignerDialog::setVariables(const QStringList& names)
{
    // Only the caller's names are remembered, so a later call can work out anew which further
    // names the template uses. With A and B given and B and C used, the box offers A, B, C.
    m_variables = names;
    // Clearing the box loses the chosen name, so it is kept and chosen again if it is still
    // offered.
    const QString current = m_ui->variableCombo->currentText();
    QStringList offered = names;
    for (const QString& used : m_model.variables())
        if (!offered.contains(used))
            offered << used;
    m_ui->variableCombo->clear();
    m_ui->variableCombo->addItems(offered);
    const int keep = m_ui->variableCombo->findText(current);
    if (keep >= 0)
        m_ui->variableCombo->setCurrentIndex(keep);
}

QStringList DesignerDialog::variables() const
{
    QStringList out;
    for (int i = 0; i < m_ui->variableCombo->count(); ++i)
        out << m_ui->variableCombo->itemText(i);
    return out;
}

QString DesignerDialog::itemLabel(const Item& item) const
{
    if (item.kind == Item::Kind::Line)
        return QStringLiteral("线条  (%1, %2) - (%3, %4)")
            .arg(item.line.x1())
            .arg(item.line.y1())
            .arg(item.line.x2())
            .arg(item.line.y2());
    QString first = item.text.section(QLatin1Char('\n'), 0, 0);
    // A first line of 30 characters shows 24 and an ellipsis; one of exactly 24 stays whole.
    if (first.size() > 24)
        first = first.left(24) + QStringLiteral("…");
    return QStringLiteral("文本  ") + first;
}

void DesignerDialog::fillItemList()
{
    // The list follows the model and the canvas's selection; that is no choice of the user's.
    QListWidget* list = m_ui->itemList;
    const QSignalBlocker blocker(list);
    const auto& items = m_model.items();
    // The list is rebuilt only when the number of items differs. Otherwise just the labels that
    // changed are set, which is the usual case while an item is dragged.
    if (list->count() != items.size()) {
        list->clear();
        for (const Item& item : items)
            list->addItem(itemLabel(item));
    } else {
        for (int i = 0; i < items.size(); ++i)
            if (list->item(i)->text() != itemLabel(items[i]))
                list->item(i)->setText(itemLabel(items[i]));
    }
    list->setCurrentRow(m_canvas->selected());
}

void DesignerDialog::showSelection()
{
    const int index = m_canvas->selected();
    const bool any = index >= 0 && index < m_model.items().size();
    m_ui->itemProperties->showItem(any ? &m_model.items()[index] : nullptr);
    m_ui->deleteButton->setEnabled(any);
    // Without the blocker, setting the row would call selectItem, which calls this method again.
    const QSignalBlocker blocker(m_ui->itemList);
    m_ui->itemList->setCurrentRow(index);
}

void DesignerDialog::showPage()
{
    m_ui->pageProperties->showTemplate(m_model);
}

void DesignerDialog::editedItem()
{
    const int index = m_canvas->selected();
    if (index < 0 || index >= m_model.items().size())
        return;
    m_ui->itemProperties->apply(m_model.items()[index]);
    changed();
}

void DesignerDialog::editedPage()
{
    if (!m_ui->pageProperties->apply(m_model)) {
        // The refused values are replaced in the pane by those of the model, and the template is
        // not marked as modified.
        m_ui->statusLabel->setText(QStringLiteral("页边距不能大于纸张。"));
        showPage();
        return;
    }
    m_canvas->setZoom(m_canvas->zoom());
    changed();
}

// Called after the model has been altered, since the list, canvas and preview are read from it
// anew.
void DesignerDialog::changed()
{
    m_modified = true;
    fillItemList();
    refresh();
    updateTitle();
}

void DesignerDialog::refresh()
{
    // Setting the same zoom again resizes the canvas, in case the paper size has changed.
    m_canvas->setZoom(m_canvas->zoom());
    m_canvas->update();
    refreshPreview();
}

void DesignerDialog::refreshPreview()
{
    // The whole width of the paper in the pane.
    int dpi = PreviewDpi;
    const int available = m_ui->previewArea->viewport()->width() - 8;
    // Before the dialog is shown the pane's width means nothing yet, so the fixed resolution
    // stays. With 410 pixels and paper 80 mm wide, 410 / (80 / 25.4) gives 130 dpi; the result is
    // kept between 30 and 300.
    if (isVisible() && available > 50)
        dpi = std::clamp(int(available / (m_model.paperSize().width() / 25.4)), 30, 300);
    try {
        // Without values from the caller the variables show their own names in brackets.
        const Values values = m_previewValues ? m_previewValues : Values(placeholder);
        const QImage image = Renderer().renderImage(m_model, values, dpi);
        m_ui->previewLabel->setPixmap(QPixmap::fromImage(image));
    } catch (const core::Error& e) {
        // The caller's values come from the entry page; a failure there must not end the designer.
        m_ui->previewLabel->setText(e.message());
    } catch (const std::exception& e) {
        m_ui->previewLabel->setText(QString::fromUtf8(e.what()));
    }
}

void DesignerDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    refreshPreview();
}

// The first preview that can fit the pane; the one made in the constructor used the fixed
// resolution.
void DesignerDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    refreshPreview();
}

void DesignerDialog::updateTitle()
{
    setWindowTitle(QStringLiteral("自定义小票格式 - %1%2")
                       .arg(QFileInfo(m_path).fileName(), m_modified ? QStringLiteral(" *") : QString()));
    // An unmodified template leaves the status text alone, so messages about loading and saving
    // are not overwritten.
    if (m_modified)
        m_ui->statusLabel->setText(QStringLiteral("已修改，尚未保存。"));
}

void DesignerDialog::selectItem(int index)
{
    m_canvas->setSelected(index);
    // The canvas signals only a changed index, so this direct call covers the case where the index
    // stays but the item behind it is new.
    showSelection();
}

namespace {
// A new item goes 1 mm below the lowest one if 5 mm are left there, otherwise to the top. In a
// content height of 92 mm, a lowest edge at 86 gives 87, as 87 + 5 just fits; an edge at 87 gives
// 0.
double nextFreeY(const Template& t)
{
    double bottom = 0;
    for (const Item& item : t.items())
        bottom = std::max(bottom, item.bounds().bottom());
    const double y = t.items().isEmpty() ? 0.0 : bottom + 1.0;
    return y + 5.0 <= t.contentRect().height() ? y : 0.0;
}
} // namespace

void DesignerDialog::addTextField()
{
    const double width = m_model.contentRect().width();
    m_model.items() << Item::textField(QRectF(0, nextFreeY(m_model), width, 5), QStringLiteral("文本"));
    // The list has no row for the new item yet; changed fills the list again and then sets the
    // row.
    selectItem(int(m_model.items().size()) - 1);
    changed();
    m_ui->itemProperties->editText();
}

void DesignerDialog::addLine()
{
    const double y = nextFreeY(m_model);
    m_model.items() << Item::lineItem(QLineF(0, y, m_model.contentRect().width(), y));
    selectItem(int(m_model.items().size()) - 1);
    changed();
}

void DesignerDialog::deleteSelected()
{
    const int index = m_canvas->selected();
    if (index < 0 || index >= m_model.items().size())
        return;
    m_model.items().removeAt(index);
    // The later items have moved up by one. Clearing the selection first makes the canvas see the
    // next choice as a change, even when the index is the same as before.
    m_canvas->setSelected(-1);
    fillItemList();
    // The item that moved up is selected: after removing 2 of 0 to 4, index 2 again. After
    // removing the last one it is the one before, and -1 when the list is empty.
    selectItem(std::min(index, int(m_model.items().size()) - 1));
    changed();
}

void DesignerDialog::insertVariable(const QString& name)
{
    if (name.trimmed().isEmpty())
        return;
    const int index = m_canvas->selected();
    // A line or no selection cannot take text, so a new field is made and its default text
    // replaced by the variable.
    if (index < 0 || m_model.items()[index].kind != Item::Kind::Text) {
        addTextField();
        m_ui->itemProperties->setText(placeholder(name));
        return;
    }
    m_ui->itemProperties->insertText(placeholder(name));
}

void DesignerDialog::insertChosenVariable()
{
    insertVariable(m_ui->variableCombo->currentText());
}

void DesignerDialog::testPrint()
{
    const Values values = m_previewValues ? m_previewValues : Values(placeholder);
    // Errors are not caught here; the button's handler runs this inside ui::guard.
    Renderer().print(m_model, values);
}

bool DesignerDialog::saveTemplate()
{
    try {
        m_model.save(m_path);
    } catch (const TemplateError& e) {
        m_ui->statusLabel->setText(QStringLiteral("保存失败。"));
        ui::Dialogs::error(this, e.message());
        // The modified mark stays set, so closing the dialog asks again.
        return false;
    }
    m_modified = false;
    // Has to follow the clearing of the mark, or the title would keep its asterisk and the status
    // would still say unsaved.
    updateTitle();
    m_ui->statusLabel->setText(QStringLiteral("已保存到 %1").arg(QDir::toNativeSeparators(m_path)));
    // The saved template may use names typed by hand, which the box then offers too.
    setVariables(m_variables);
    emit templateSaved(m_path);
    return true;
}

void DesignerDialog::reject()
{
    // Answering no closes without saving. After a yes the dialog closes only if saving succeeds,
    // so a failed save loses no work.
    if (m_modified && ui::Dialogs::question(this, QStringLiteral("小票格式已修改，是否保存？")) &&
        !saveTemplate())
        return;
    QDialog::reject();
}

} // namespace report
