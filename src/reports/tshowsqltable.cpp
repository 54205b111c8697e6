#include "reports/tshowsqltable.h"

TShowSQLTable::TShowSQLTable(store::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session)
{
    setObjectName(QStringLiteral("ShowSQLTable"));
    setWindowTitle(QStringLiteral("查询结果"));
}

TShowSQLTable::~TShowSQLTable() = default;
