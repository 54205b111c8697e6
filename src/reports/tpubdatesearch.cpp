#include "reports/tpubdatesearch.h"

TPubDateSearch::TPubDateSearch(store::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session)
{
    setObjectName(QStringLiteral("PubDateSearch"));
    setWindowTitle(QStringLiteral("日期查询"));
}

TPubDateSearch::~TPubDateSearch() = default;
