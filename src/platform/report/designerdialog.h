#pragma once

#include "report/renderer.h"
#include "report/template.h"

#include <QDialog>
#include <memory>

namespace report {

class DesignerCanvas;
namespace Ui {
class DesignerDialog;
}

// The ticket designer: an administrator lays out a template on its page (add, drag, resize, edit and
// delete text fields and lines, fonts, alignment, paper and print options), sees a live preview
// filled with the caller's values and saves the file. Modal.
//
// The form holds the canvas's page area, the object list with the selected object's properties
// (ItemProperties) and the paper and print options (PageProperties), the preview and the buttons.
// Object names of the widgets: canvas, pageArea, itemList, addTextButton, addLineButton, deleteButton,
// variableCombo, insertVariableButton, the editors of ItemProperties and PageProperties, previewLabel,
// previewArea, testPrintButton, saveButton, closeButton, statusLabel.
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
    void connectEditors();
    void refreshPreview();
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

    std::unique_ptr<Ui::DesignerDialog> m_ui;
    QString m_path;
    Values m_previewValues;
    Template m_model;
    QStringList m_variables;
    bool m_modified = false;
    DesignerCanvas* m_canvas = nullptr;
};

} // namespace report
