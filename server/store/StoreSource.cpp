#include "server/store/StoreSource.h"

#include "server/store/postgres/PgChangeFeed.h"
#include "server/store/postgres/PgStore.h"
#include "server/store/sqlite/SqliteStore.h"

#include <algorithm>

namespace orvo::server {
namespace {

class SqliteSource final : public StoreSource {
public:
    SqliteSource(std::string path, std::size_t rowCacheBytes)
        : StoreSource(rowCacheBytes), m_path(std::move(path)) {}
    std::unique_ptr<Store> open(std::string& error) override {
        Db db;
        if (!db.open(m_path, true, error))
            return nullptr;
        return std::make_unique<sqlite::SqliteStore>(std::move(db), &rowCache());
    }

private:
    std::string m_path;
};

class PostgresSource final : public StoreSource {
public:
    PostgresSource(const std::string& conninfo, std::size_t poolSize, std::size_t rowCacheBytes,
                   pg::PgTimeouts timeouts)
        : StoreSource(rowCacheBytes), m_pool(conninfo, poolSize, timeouts), m_feed(conninfo) {}
    // Connections open when a call first needs one, so opening a thread's store never fails. The feed
    // starts listening with the first changes request.
    std::unique_ptr<Store> open(std::string&) override {
        auto store = std::make_unique<pg::PgStore>(m_pool, &rowCache());
        store->setChangeFeed(&m_feed);
        return store;
    }

private:
    pg::PgPool m_pool;
    pg::PgChangeFeed m_feed;
};

} // namespace

bool isPostgresTarget(std::string_view db) {
    if (db.starts_with("postgresql://") || db.starts_with("postgres://"))
        return true;
    // key=value pairs start with a keyword: lower-case letters and '_' up to the first '='.
    const std::size_t equals = db.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return false;
    std::string_view keyword = db.substr(0, equals);
    while (!keyword.empty() && keyword.back() == ' ')
        keyword.remove_suffix(1);
    return !keyword.empty() && std::all_of(keyword.begin(), keyword.end(),
                                           [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

std::string redactedTarget(std::string_view db) {
    std::string out(db);
    if (isPostgresTarget(db) && out.find("://") != std::string::npos) {
        // scheme://user:password@host...: the password ends at the last '@' of the authority.
        const std::size_t start = out.find("://") + 3;
        const std::size_t slash = out.find('/', start);
        const std::size_t at = out.rfind('@', slash == std::string::npos ? std::string::npos : slash);
        const std::size_t colon = out.find(':', start);
        if (at != std::string::npos && at >= start && colon != std::string::npos && colon < at)
            out.replace(colon + 1, at - colon - 1, "***");
    }
    // key=value pairs, and a URI's ?password= parameter.
    for (std::size_t at = out.find("password="); at != std::string::npos;
         at = out.find("password=", at + 1)) {
        const std::size_t begin = at + 9;
        std::size_t end = begin;
        while (end < out.size() && out[end] != ' ' && out[end] != '&')
            ++end;
        out.replace(begin, end - begin, "***");
    }
    return out;
}

std::unique_ptr<StoreSource> StoreSource::create(const std::string& db, std::size_t poolSize,
                                                 std::size_t rowCacheBytes, int statementTimeoutMs,
                                                 int lockTimeoutMs) {
    if (isPostgresTarget(db))
        return std::make_unique<PostgresSource>(db, std::max<std::size_t>(1, poolSize), rowCacheBytes,
                                                pg::PgTimeouts{statementTimeoutMs, lockTimeoutMs});
    return std::make_unique<SqliteSource>(db, rowCacheBytes);
}

} // namespace orvo::server
