#pragma once

#include "report/template.h"

#include <QWidget>
#include <memory>

namespace report {

namespace Ui {
class PageProperties;
}

// The paper and print options of the designer's template. Object names of the editors:
// paperWidthSpin, paperHeightSpin, marginLeftSpin, marginTopSpin, marginRightSpin, marginBottomSpin,
// printerCombo (empty: the default printer), copiesSpin, showDialogCheck.
class PageProperties : public QWidget
{
    Q_OBJECT
public:
    explicit PageProperties(QWidget* parent = nullptr);
    ~PageProperties() override;

    // Shows the template's paper and print options. Showing is no edit.
    void showTemplate(const Template& t);
    // Writes the editors' values into the template; false, leaving it as it was, when the margins
    // leave no room on the paper.
    bool apply(Template& t) const;

signals:
    // The user changed a value in one of the editors.
    void edited();

private:
    std::unique_ptr<Ui::PageProperties> m_ui;
};

} // namespace report
