#include "entry/entrypage.h"

#include "store/session.h"

EntryPage::EntryPage(store::Session& /*session*/, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EntryPage"));
}

EntryPage::~EntryPage() = default;

void EntryPage::loadTypes() {}

void EntryPage::ToolButton2Click()
{
    emit frontRequested();
}

void EntryPage::FlatButton3Click() {}

void EntryPage::takePhoto() {}

void EntryPage::FormKeyPress(QKeyEvent* /*event*/) {}

void EntryPage::setupCapture() {}

void EntryPage::cleanupAtClose() {}

void EntryPage::openTemplateDesigner() {}
