#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace jet {
class Query;
}

namespace store {

// The main window's shared list query ADOQuery1 and who uses it: the data list, the settlement
// records and the duty records attach their grid to it, one at a time, and the chart page its
// series. Whoever takes it over gives what to do when it loses it; the previous user's grid or
// series then goes empty before the query runs anything new. The entry page's serial step and the
// duty records door close it, and the user of the moment goes empty too.
class SharedListQuery
{
public:
    explicit SharedListQuery(jet::Query& adoQuery1);
    SharedListQuery(const SharedListQuery&) = delete;
    SharedListQuery& operator=(const SharedListQuery&) = delete;

    // The query for a new user `owner` (any address that tells users apart). The previous user's
    // `onDetached` runs first, unless it is the same owner taking it again.
    jet::Query& takeOver(const void* owner, std::function<void()> onDetached);
    // A page that reads nothing through the query but goes empty whenever a list takes it over: the
    // chart page, whose series the lists' queries detach. Closing the query leaves it as it is.
    void follow(const void* follower, std::function<void()> onListQuery);
    void unfollow(const void* follower);
    // Closes the query; the current user's `onDetached` runs and nobody holds it afterwards.
    void close();
    // True while `owner` holds the query.
    bool heldBy(const void* owner) const;
    jet::Query& query() const;

private:
    void detachCurrent();

    jet::Query& m_query;
    const void* m_owner = nullptr;
    std::function<void()> m_onDetached;
    std::vector<std::pair<const void*, std::function<void()>>> m_followers;
};

} // namespace store
