/*
 * Passes one query object between users, one holder at a time. Taking it over runs the previous
 * holder's callback, then signals the followers, and only then returns the query, so both happen
 * before the caller can give it new SQL. Holders and followers are told apart by address alone.
 */
#include "store/sharedlistquery.h"

#include "jet/query.h"

#include <utility>

namespace store {

SharedListQuery::SharedListQuery(jet::Query& adoQuery1) : m_query(adoQuery1) {}

jet::Query& SharedListQuery::takeOver(const void* owner, std::function<void()> onDetached)
{
    // An owner taking the query again keeps it: its earlier callback is replaced without being
    // run, while the other followers are still told.
    if (owner != m_owner)
        detachCurrent();
    m_owner = owner;
    m_onDetached = std::move(onDetached);
    for (const auto& [follower, onListQuery] : m_followers)
        if (follower != owner)
            onListQuery();
    return m_query;
}

void SharedListQuery::follow(const void* follower, std::function<void()> onListQuery)
{
    m_followers.emplace_back(follower, std::move(onListQuery));
}

void SharedListQuery::unfollow(const void* follower)
{
    std::erase_if(m_followers, [follower](const auto& f) { return f.first == follower; });
}

void SharedListQuery::close()
{
    detachCurrent();
    m_query.close();
}

bool SharedListQuery::heldBy(const void* owner) const
{
    return owner && owner == m_owner;
}

jet::Query& SharedListQuery::query() const
{
    return m_query;
}

void SharedListQuery::detachCurrent()
{
    // Taken out first: the callback may itself ask for the query.
    std::function<void()> onDetached = std::exchange(m_onDetached, {});
    m_owner = nullptr;
    if (onDetached)
        onDetached();
}

} // namespace store
