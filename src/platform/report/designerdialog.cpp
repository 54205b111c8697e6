#include "report/designerdialog.h"

#include "report/designercanvas.h"
#include "ui/dialogs.h"
#include "ui/guard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace report {

namespace {

constexpr int PreviewDpi = 110; // until the pane has a width to fit

QDoubleSpinBox* mmSpin(const QString& name, double min, double max, QWidget* parent)
{
    auto* spin = new QDoubleSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(min, max);
    spin->setDecimals(1);
    spin->setSingleStep(DesignerCanvas::Step);
    spin->setSuffix(QStringLiteral(" mm"));
    return spin;
}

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
    : QDialog(parent), m_path(templatePath), m_previewValues(std::move(previewValues)), m_model(newTicket())
{
    setObjectName(QStringLiteral("DesignerDialog"));
    setModal(true);
    QString loadError;
    if (QFileInfo::exists(m_path)) {
        try {
            m_model = Template::load(m_path);
        } catch (const TemplateError& e) {
            loadError = e.message();
        }
    }
    buildUi();
    showPage();
    fillItemList();
    setVariables({});
    showSelection();
    refresh();
    updateTitle();
    if (!loadError.isEmpty()) {
        m_status->setText(QStringLiteral("模板无法读取，已换成空白小票。"));
        ui::Dialogs::error(this, loadError + QStringLiteral("\n将以空白小票开始编辑，保存后替换原文件。"));
    }
}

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

void DesignerDialog::buildUi()
{
    resize(1100, 720);

    // Page with its tool row.
    auto* addText = new QPushButton(QStringLiteral("添加文本"), this);
    addText->setObjectName(QStringLiteral("addTextButton"));
    auto* addLine = new QPushButton(QStringLiteral("添加线条"), this);
    addLine->setObjectName(QStringLiteral("addLineButton"));
    m_deleteButton = new QPushButton(QStringLiteral("删除"), this);
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    m_variableCombo = new QComboBox(this);
    m_variableCombo->setObjectName(QStringLiteral("variableCombo"));
    m_variableCombo->setMinimumContentsLength(8);
    auto* insertVar = new QPushButton(QStringLiteral("插入变量"), this);
    insertVar->setObjectName(QStringLiteral("insertVariableButton"));
    insertVar->setToolTip(QStringLiteral("把所选变量插入当前文本；未选中文本时新建一个文本"));

    auto* tools = new QHBoxLayout;
    tools->addWidget(addText);
    tools->addWidget(addLine);
    tools->addWidget(m_deleteButton);
    tools->addSpacing(12);
    tools->addWidget(new QLabel(QStringLiteral("变量:"), this));
    tools->addWidget(m_variableCombo, 1);
    tools->addWidget(insertVar);

    m_canvas = new DesignerCanvas(&m_model, this);
    m_canvas->setObjectName(QStringLiteral("canvas"));
    m_canvas->resize(m_canvas->sizeHint());
    auto* pageArea = new QScrollArea(this);
    pageArea->setObjectName(QStringLiteral("pageArea"));
    pageArea->setWidget(m_canvas);
    pageArea->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    pageArea->setBackgroundRole(QPalette::Dark);

    auto* left = new QVBoxLayout;
    left->addLayout(tools);
    left->addWidget(pageArea, 1);

    // Properties of the selected object.
    m_itemList = new QListWidget(this);
    m_itemList->setObjectName(QStringLiteral("itemList"));

    auto* objectPage = new QWidget(this);
    auto* objectLayout = new QVBoxLayout(objectPage);
    objectLayout->addWidget(m_itemList, 1);

    m_itemGroup = new QGroupBox(QStringLiteral("位置"), objectPage);
    auto* pos = new QFormLayout(m_itemGroup);
    m_x = mmSpin(QStringLiteral("xSpin"), -500, 2000, m_itemGroup);
    m_y = mmSpin(QStringLiteral("ySpin"), -500, 2000, m_itemGroup);
    pos->addRow(QStringLiteral("左(起点X):"), m_x);
    pos->addRow(QStringLiteral("上(起点Y):"), m_y);
    objectLayout->addWidget(m_itemGroup);

    m_textGroup = new QGroupBox(QStringLiteral("文本"), objectPage);
    auto* text = new QFormLayout(m_textGroup);
    m_textEdit = new QPlainTextEdit(m_textGroup);
    m_textEdit->setObjectName(QStringLiteral("textEdit"));
    m_textEdit->setFixedHeight(60);
    m_width = mmSpin(QStringLiteral("widthSpin"), 1, 2000, m_textGroup);
    m_height = mmSpin(QStringLiteral("heightSpin"), 1, 2000, m_textGroup);
    m_font = new QFontComboBox(m_textGroup);
    m_font->setObjectName(QStringLiteral("fontCombo"));
    m_fontSize = new QDoubleSpinBox(m_textGroup);
    m_fontSize->setObjectName(QStringLiteral("fontSizeSpin"));
    m_fontSize->setRange(1, 200);
    m_fontSize->setDecimals(1);
    m_fontSize->setSingleStep(0.5);
    m_fontSize->setSuffix(QStringLiteral(" 磅"));
    m_bold = new QCheckBox(QStringLiteral("粗体"), m_textGroup);
    m_bold->setObjectName(QStringLiteral("boldCheck"));
    m_align = new QComboBox(m_textGroup);
    m_align->setObjectName(QStringLiteral("alignCombo"));
    m_align->addItem(QStringLiteral("左对齐"), int(Alignment::Left));
    m_align->addItem(QStringLiteral("居中"), int(Alignment::Center));
    m_align->addItem(QStringLiteral("右对齐"), int(Alignment::Right));
    m_wrap = new QCheckBox(QStringLiteral("自动换行"), m_textGroup);
    m_wrap->setObjectName(QStringLiteral("wrapCheck"));
    text->addRow(QStringLiteral("内容:"), m_textEdit);
    text->addRow(QStringLiteral("宽度:"), m_width);
    text->addRow(QStringLiteral("高度:"), m_height);
    text->addRow(QStringLiteral("字体:"), m_font);
    text->addRow(QStringLiteral("字号:"), m_fontSize);
    text->addRow(QStringLiteral("对齐:"), m_align);
    auto* flags = new QHBoxLayout;
    flags->addWidget(m_bold);
    flags->addWidget(m_wrap);
    text->addRow(flags);
    objectLayout->addWidget(m_textGroup);

    m_lineGroup = new QGroupBox(QStringLiteral("线条"), objectPage);
    auto* line = new QFormLayout(m_lineGroup);
    m_x2 = mmSpin(QStringLiteral("x2Spin"), -500, 2000, m_lineGroup);
    m_y2 = mmSpin(QStringLiteral("y2Spin"), -500, 2000, m_lineGroup);
    m_lineWidth = mmSpin(QStringLiteral("lineWidthSpin"), 0.1, 50, m_lineGroup);
    m_lineWidth->setSingleStep(0.1);
    line->addRow(QStringLiteral("终点X:"), m_x2);
    line->addRow(QStringLiteral("终点Y:"), m_y2);
    line->addRow(QStringLiteral("线宽:"), m_lineWidth);
    objectLayout->addWidget(m_lineGroup);

    // Paper and print options.
    auto* pagePage = new QWidget(this);
    auto* pageLayout = new QVBoxLayout(pagePage);
    auto* paperGroup = new QGroupBox(QStringLiteral("纸张"), pagePage);
    auto* paper = new QFormLayout(paperGroup);
    m_paperWidth = mmSpin(QStringLiteral("paperWidthSpin"), 10, 2000, paperGroup);
    m_paperHeight = mmSpin(QStringLiteral("paperHeightSpin"), 10, 2000, paperGroup);
    m_marginLeft = mmSpin(QStringLiteral("marginLeftSpin"), 0, 100, paperGroup);
    m_marginTop = mmSpin(QStringLiteral("marginTopSpin"), 0, 100, paperGroup);
    m_marginRight = mmSpin(QStringLiteral("marginRightSpin"), 0, 100, paperGroup);
    m_marginBottom = mmSpin(QStringLiteral("marginBottomSpin"), 0, 100, paperGroup);
    paper->addRow(QStringLiteral("纸宽:"), m_paperWidth);
    paper->addRow(QStringLiteral("纸高:"), m_paperHeight);
    paper->addRow(QStringLiteral("左边距:"), m_marginLeft);
    paper->addRow(QStringLiteral("上边距:"), m_marginTop);
    paper->addRow(QStringLiteral("右边距:"), m_marginRight);
    paper->addRow(QStringLiteral("下边距:"), m_marginBottom);
    pageLayout->addWidget(paperGroup);

    auto* printGroup = new QGroupBox(QStringLiteral("打印"), pagePage);
    auto* print = new QFormLayout(printGroup);
    m_printer = new QComboBox(printGroup);
    m_printer->setObjectName(QStringLiteral("printerCombo"));
    m_printer->setEditable(true);
    m_printer->addItem(QString());
    m_printer->addItems(QPrinterInfo::availablePrinterNames());
    m_printer->lineEdit()->setPlaceholderText(QStringLiteral("默认打印机"));
    m_copies = new QSpinBox(printGroup);
    m_copies->setObjectName(QStringLiteral("copiesSpin"));
    m_copies->setRange(1, Template::MaxCopies);
    m_showDialog = new QCheckBox(QStringLiteral("打印前显示打印对话框"), printGroup);
    m_showDialog->setObjectName(QStringLiteral("showDialogCheck"));
    print->addRow(QStringLiteral("打印机:"), m_printer);
    print->addRow(QStringLiteral("份数:"), m_copies);
    print->addRow(m_showDialog);
    pageLayout->addWidget(printGroup);
    pageLayout->addStretch(1);

    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("propertyTabs"));
    tabs->addTab(objectPage, QStringLiteral("对象"));
    tabs->addTab(pagePage, QStringLiteral("纸张与打印"));
    tabs->setFixedWidth(320);

    // Preview and the dialog's buttons.
    auto* previewGroup = new QGroupBox(QStringLiteral("预览"), this);
    auto* previewLayout = new QVBoxLayout(previewGroup);
    m_preview = new QLabel(previewGroup);
    m_preview->setObjectName(QStringLiteral("previewLabel"));
    m_preview->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_previewArea = new QScrollArea(previewGroup);
    m_previewArea->setObjectName(QStringLiteral("previewArea"));
    m_previewArea->setWidget(m_preview);
    m_previewArea->setWidgetResizable(true);
    previewLayout->addWidget(m_previewArea);

    auto* testPrint = new QPushButton(QStringLiteral("测试打印"), this);
    testPrint->setObjectName(QStringLiteral("testPrintButton"));
    auto* save = new QPushButton(QStringLiteral("保存"), this);
    save->setObjectName(QStringLiteral("saveButton"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    m_status->setWordWrap(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(testPrint);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(close);

    auto* right = new QVBoxLayout;
    right->addWidget(previewGroup, 1);
    right->addWidget(m_status);
    right->addLayout(buttons);

    auto* main = new QHBoxLayout(this);
    main->addLayout(left, 3);
    main->addWidget(tabs);
    main->addLayout(right, 2);

    connect(addText, &QPushButton::clicked, this, &DesignerDialog::addTextField);
    connect(addLine, &QPushButton::clicked, this, &DesignerDialog::addLine);
    connect(m_deleteButton, &QPushButton::clicked, this, &DesignerDialog::deleteSelected);
    connect(insertVar, &QPushButton::clicked, this, &DesignerDialog::insertChosenVariable);
    connect(testPrint, &QPushButton::clicked, this, &DesignerDialog::testPrint);
    connect(save, &QPushButton::clicked, this, [this] { saveTemplate(); });
    connect(close, &QPushButton::clicked, this, &DesignerDialog::reject);

    connect(m_canvas, &DesignerCanvas::selectionChanged, this, [this] { showSelection(); });
    connect(m_canvas, &DesignerCanvas::itemChanged, this, [this] {
        showSelection();
        changed();
    });
    connect(m_canvas, &DesignerCanvas::deleteRequested, this, &DesignerDialog::deleteSelected);
    connect(m_itemList, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!m_syncing)
            selectItem(row);
    });

    for (QDoubleSpinBox* spin : {m_x, m_y, m_width, m_height, m_x2, m_y2, m_lineWidth, m_fontSize})
        connect(spin, &QDoubleSpinBox::valueChanged, this, &DesignerDialog::editedItem);
    connect(m_textEdit, &QPlainTextEdit::textChanged, this, &DesignerDialog::editedItem);
    connect(m_font, &QFontComboBox::currentFontChanged, this, &DesignerDialog::editedItem);
    connect(m_bold, &QCheckBox::toggled, this, &DesignerDialog::editedItem);
    connect(m_wrap, &QCheckBox::toggled, this, &DesignerDialog::editedItem);
    connect(m_align, &QComboBox::currentIndexChanged, this, &DesignerDialog::editedItem);

    for (QDoubleSpinBox* spin :
         {m_paperWidth, m_paperHeight, m_marginLeft, m_marginTop, m_marginRight, m_marginBottom})
        connect(spin, &QDoubleSpinBox::valueChanged, this, &DesignerDialog::editedPage);
    connect(m_printer, &QComboBox::currentTextChanged, this, &DesignerDialog::editedPage);
    connect(m_copies, &QSpinBox::valueChanged, this, &DesignerDialog::editedPage);
    connect(m_showDialog, &QCheckBox::toggled, this, &DesignerDialog::editedPage);
}

void DesignerDialog::setVariables(const QStringList& names)
{
    m_variables = names;
    const QString current = m_variableCombo->currentText();
    QStringList offered = names;
    for (const QString& used : m_model.variables())
        if (!offered.contains(used))
            offered << used;
    m_variableCombo->clear();
    m_variableCombo->addItems(offered);
    const int keep = m_variableCombo->findText(current);
    if (keep >= 0)
        m_variableCombo->setCurrentIndex(keep);
}

QStringList DesignerDialog::variables() const
{
    QStringList out;
    for (int i = 0; i < m_variableCombo->count(); ++i)
        out << m_variableCombo->itemText(i);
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
    if (first.size() > 24)
        first = first.left(24) + QStringLiteral("…");
    return QStringLiteral("文本  ") + first;
}

void DesignerDialog::fillItemList()
{
    m_syncing = true;
    const auto& items = m_model.items();
    if (m_itemList->count() != items.size()) {
        m_itemList->clear();
        for (const Item& item : items)
            m_itemList->addItem(itemLabel(item));
    } else {
        for (int i = 0; i < items.size(); ++i)
            if (m_itemList->item(i)->text() != itemLabel(items[i]))
                m_itemList->item(i)->setText(itemLabel(items[i]));
    }
    m_itemList->setCurrentRow(m_canvas->selected());
    m_syncing = false;
}

void DesignerDialog::showSelection()
{
    m_syncing = true;
    const int index = m_canvas->selected();
    const bool any = index >= 0 && index < m_model.items().size();
    const Item none;
    const Item& item = any ? m_model.items()[index] : none;
    const bool isText = any && item.kind == Item::Kind::Text;
    const bool isLine = any && item.kind == Item::Kind::Line;

    m_itemGroup->setEnabled(any);
    m_textGroup->setEnabled(isText);
    m_lineGroup->setEnabled(isLine);
    m_deleteButton->setEnabled(any);
    m_itemList->setCurrentRow(index);

    if (isLine) {
        m_x->setValue(item.line.x1());
        m_y->setValue(item.line.y1());
        m_x2->setValue(item.line.x2());
        m_y2->setValue(item.line.y2());
        m_lineWidth->setValue(item.lineWidth);
    } else {
        m_x->setValue(item.rect.x());
        m_y->setValue(item.rect.y());
    }
    if (isText || !any) {
        if (m_textEdit->toPlainText() != item.text)
            m_textEdit->setPlainText(item.text);
        m_width->setValue(item.rect.width());
        m_height->setValue(item.rect.height());
        m_font->setCurrentFont(QFont(item.fontFamily));
        m_fontSize->setValue(item.fontSize);
        m_bold->setChecked(item.bold);
        m_wrap->setChecked(item.wordWrap);
        m_align->setCurrentIndex(m_align->findData(int(item.alignment)));
    }
    m_syncing = false;
}

void DesignerDialog::showPage()
{
    m_syncing = true;
    m_paperWidth->setValue(m_model.paperSize().width());
    m_paperHeight->setValue(m_model.paperSize().height());
    m_marginLeft->setValue(m_model.margins().left());
    m_marginTop->setValue(m_model.margins().top());
    m_marginRight->setValue(m_model.margins().right());
    m_marginBottom->setValue(m_model.margins().bottom());
    m_printer->setCurrentText(m_model.printOptions().printerName);
    m_copies->setValue(m_model.printOptions().copies);
    m_showDialog->setChecked(m_model.printOptions().showDialog);
    m_syncing = false;
}

void DesignerDialog::editedItem()
{
    const int index = m_canvas->selected();
    if (m_syncing || index < 0 || index >= m_model.items().size())
        return;
    Item& item = m_model.items()[index];
    if (item.kind == Item::Kind::Line) {
        item.line = QLineF(m_x->value(), m_y->value(), m_x2->value(), m_y2->value());
        item.lineWidth = m_lineWidth->value();
    } else {
        item.rect = QRectF(m_x->value(), m_y->value(), m_width->value(), m_height->value());
        item.text = m_textEdit->toPlainText();
        item.fontFamily = m_font->currentFont().family();
        item.fontSize = m_fontSize->value();
        item.bold = m_bold->isChecked();
        item.wordWrap = m_wrap->isChecked();
        item.alignment = Alignment(m_align->currentData().toInt());
    }
    changed();
}

void DesignerDialog::editedPage()
{
    if (m_syncing)
        return;
    const QSizeF paper(m_paperWidth->value(), m_paperHeight->value());
    const QMarginsF margins(m_marginLeft->value(), m_marginTop->value(), m_marginRight->value(),
                            m_marginBottom->value());
    if (margins.left() + margins.right() >= paper.width() ||
        margins.top() + margins.bottom() >= paper.height()) {
        m_status->setText(QStringLiteral("页边距不能大于纸张。"));
        showPage();
        return;
    }
    m_model.setPaperSize(paper);
    m_model.setMargins(margins);
    m_model.printOptions().printerName = m_printer->currentText().trimmed();
    m_model.printOptions().copies = m_copies->value();
    m_model.printOptions().showDialog = m_showDialog->isChecked();
    m_canvas->setZoom(m_canvas->zoom());
    changed();
}

void DesignerDialog::changed()
{
    m_modified = true;
    fillItemList();
    refresh();
    updateTitle();
}

void DesignerDialog::refresh()
{
    m_canvas->setZoom(m_canvas->zoom());
    m_canvas->update();
    refreshPreview();
}

void DesignerDialog::refreshPreview()
{
    // The whole width of the paper in the pane.
    int dpi = PreviewDpi;
    const int available = m_previewArea->viewport()->width() - 8;
    if (isVisible() && available > 50)
        dpi = std::clamp(int(available / (m_model.paperSize().width() / 25.4)), 30, 300);
    try {
        const Values values = m_previewValues ? m_previewValues : Values(placeholder);
        const QImage image = Renderer().renderImage(m_model, values, dpi);
        m_preview->setPixmap(QPixmap::fromImage(image));
    } catch (const std::exception& e) {
        // The caller's values come from the entry page; a failure there must not end the designer.
        m_preview->setText(QString::fromUtf8(e.what()));
    }
}

void DesignerDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    refreshPreview();
}

void DesignerDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    refreshPreview();
}

void DesignerDialog::updateTitle()
{
    setWindowTitle(QStringLiteral("自定义小票格式 - %1%2")
                       .arg(QFileInfo(m_path).fileName(), m_modified ? QStringLiteral(" *") : QString()));
    if (m_modified)
        m_status->setText(QStringLiteral("已修改，尚未保存。"));
}

void DesignerDialog::selectItem(int index)
{
    m_canvas->setSelected(index);
    showSelection();
}

namespace {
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
    selectItem(int(m_model.items().size()) - 1);
    changed();
    m_textEdit->setFocus();
    m_textEdit->selectAll();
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
    m_canvas->setSelected(-1);
    fillItemList();
    selectItem(std::min(index, int(m_model.items().size()) - 1));
    changed();
}

void DesignerDialog::insertVariable(const QString& name)
{
    if (name.trimmed().isEmpty())
        return;
    const int index = m_canvas->selected();
    if (index < 0 || m_model.items()[index].kind != Item::Kind::Text) {
        addTextField();
        m_textEdit->setPlainText(placeholder(name));
        return;
    }
    m_textEdit->insertPlainText(placeholder(name));
    m_textEdit->setFocus();
}

void DesignerDialog::insertChosenVariable()
{
    insertVariable(m_variableCombo->currentText());
}

void DesignerDialog::testPrint()
{
    ui::guard(this, [this] {
        const Values values = m_previewValues ? m_previewValues : Values(placeholder);
        Renderer().print(m_model, values);
    });
}

bool DesignerDialog::saveTemplate()
{
    try {
        m_model.save(m_path);
    } catch (const TemplateError& e) {
        m_status->setText(QStringLiteral("保存失败。"));
        ui::Dialogs::error(this, e.message());
        return false;
    }
    m_modified = false;
    updateTitle();
    m_status->setText(QStringLiteral("已保存到 %1").arg(QDir::toNativeSeparators(m_path)));
    setVariables(m_variables);
    emit templateSaved(m_path);
    return true;
}

void DesignerDialog::reject()
{
    if (m_modified && ui::Dialogs::question(this, QStringLiteral("小票格式已修改，是否保存？")) &&
        !saveTemplate())
        return;
    QDialog::reject();
}

} // namespace report
