#pragma once

#include "report/renderer.h"
#include "report/template.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFontComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace report {

class DesignerCanvas;

// The ticket designer: an administrator lays out a template on its page (add, drag, resize, edit and
// delete text fields and lines, fonts, alignment, paper and print options), sees a live preview
// filled with the caller's values and saves the file. Modal.
//
// Object names of the widgets: canvas, itemList, addTextButton, addLineButton, deleteButton,
// variableCombo, insertVariableButton, textEdit, xSpin, ySpin, widthSpin, heightSpin, x2Spin, y2Spin,
// lineWidthSpin, fontCombo, fontSizeSpin, boldCheck, alignCombo, wrapCheck, paperWidthSpin,
// paperHeightSpin, marginLeftSpin, marginTopSpin, marginRightSpin, marginBottomSpin, printerCombo,
// copiesSpin, showDialogCheck, previewLabel, testPrintButton, saveButton, closeButton, statusLabel.
class DesignerDialog : public QDialog
{
    Q_OBJECT
public:
    // Opens the template at templatePath; a missing file starts a new 80 mm ticket, a damaged one is
    // reported and replaced by a new ticket when saved. previewValues fills the preview; without it
    // the preview shows the variable names.
    DesignerDialog(const QString& templatePath, Values previewValues, QWidget* parent = nullptr);
    ~DesignerDialog() override;

    Template& model();
    QString templatePath() const;
    bool isModified() const;
    int selectedIndex() const;
    DesignerCanvas* canvas() const;

    // The variable names offered for insertion, such as "流水号"; those the template already uses are
    // offered as well.
    void setVariables(const QStringList& names);
    QStringList variables() const;

public slots:
    // Writes the template file; on failure shows the error and returns false.
    bool saveTemplate();
    void addTextField();
    void addLine();
    void deleteSelected();
    void selectItem(int index);
    // Puts "[name]" into the selected text field at the cursor, or into a new field when none is selected.
    void insertVariable(const QString& name);
    // Redraws the preview and the page after a change made to model() from outside.
    void refresh();
    // Closing with unsaved changes asks whether to save them first.
    void reject() override;

signals:
    void templateSaved(const QString& path);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshPreview();
    void buildUi();
    void changed();
    void showSelection();
    void showPage();
    void fillItemList();
    void editedItem();
    void editedPage();
    void insertChosenVariable();
    void testPrint();
    QString itemLabel(const Item& item) const;
    void updateTitle();

    QString m_path;
    Values m_previewValues;
    Template m_model;
    QStringList m_variables;
    bool m_modified = false;
    bool m_syncing = false;

    DesignerCanvas* m_canvas = nullptr;
    QListWidget* m_itemList = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QComboBox* m_variableCombo = nullptr;
    QGroupBox* m_itemGroup = nullptr;
    QGroupBox* m_textGroup = nullptr;
    QGroupBox* m_lineGroup = nullptr;
    QPlainTextEdit* m_textEdit = nullptr;
    QDoubleSpinBox* m_x = nullptr;
    QDoubleSpinBox* m_y = nullptr;
    QDoubleSpinBox* m_width = nullptr;
    QDoubleSpinBox* m_height = nullptr;
    QDoubleSpinBox* m_x2 = nullptr;
    QDoubleSpinBox* m_y2 = nullptr;
    QDoubleSpinBox* m_lineWidth = nullptr;
    QFontComboBox* m_font = nullptr;
    QDoubleSpinBox* m_fontSize = nullptr;
    QCheckBox* m_bold = nullptr;
    QComboBox* m_align = nullptr;
    QCheckBox* m_wrap = nullptr;
    QDoubleSpinBox* m_paperWidth = nullptr;
    QDoubleSpinBox* m_paperHeight = nullptr;
    QDoubleSpinBox* m_marginLeft = nullptr;
    QDoubleSpinBox* m_marginTop = nullptr;
    QDoubleSpinBox* m_marginRight = nullptr;
    QDoubleSpinBox* m_marginBottom = nullptr;
    QComboBox* m_printer = nullptr;
    QSpinBox* m_copies = nullptr;
    QCheckBox* m_showDialog = nullptr;
    QLabel* m_preview = nullptr;
    QScrollArea* m_previewArea = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace report
