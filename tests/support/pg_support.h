#pragma once
// The central server for the tests: the cluster that the test run started
// (its state file, KOVIRA_PG_STATE or the build's own), one database per test made from
// the template database that holds the schema and the demo chain.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "core/sync/PgConnection.h"
#include "core/sync/ServerSettings.h"

namespace kv::test {

// KEY=VALUE lines of the cluster's state file.
inline std::map<std::string, std::string> PgClusterState() {
    const char* path = std::getenv("KOVIRA_PG_STATE");
#ifdef KOVIRA_PG_STATE_FILE
    if (!path) path = KOVIRA_PG_STATE_FILE;
#endif
    if (!path) throw std::runtime_error("KOVIRA_PG_STATE is not set: the tests need the cluster fixture");
    std::ifstream in(path);
    if (!in) throw std::runtime_error(std::string("no cluster state in ") + path);
    std::map<std::string, std::string> env;
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return env;
}

inline sync::PgConnectParams PgAdminParams(const std::string& db) {
    auto env = PgClusterState();
    return {{"host", "127.0.0.1"}, {"port", env.at("PGPORT")}, {"user", env.at("ADMIN_USER")},
            {"password", env.at("ADMIN_PASSWORD")}, {"dbname", db}, {"connect_timeout", "5"}};
}

// A database of the test's own, copied from the template; dropped at the end.
class ServerDb {
public:
    explicit ServerDb(const std::string& tag, const std::string& templateDb = "kovira_template") {
        static std::atomic<int> counter{0};
        name_ = ("kv_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + tag).substr(0, 63);
        for (char& c : name_)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
        sync::PgConnection admin(PgAdminParams("postgres"));
        admin.exec("CREATE DATABASE " + sync::QuoteIdent(name_) + " TEMPLATE " + sync::QuoteIdent(templateDb));
    }
    ~ServerDb() {
        try {
            sync::PgConnection admin(PgAdminParams("postgres"));
            admin.exec("DROP DATABASE IF EXISTS " + sync::QuoteIdent(name_) + " WITH (FORCE)");
        } catch (...) {
        }
    }
    const std::string& name() const { return name_; }

    // The administrator's connection to this database.
    sync::PgConnection Admin() const { return sync::PgConnection(PgAdminParams(name_)); }
    // Runs SQL as the administrator.
    void Sql(const std::string& sql) const { Admin().exec(sql); }
    // The first column of the first row, "" when there is none or it is NULL.
    std::string Value(const std::string& sql) const {
        auto c = Admin();
        auto r = c.query(sql);
        return r.rows() && !r.row(0).isNull(0) ? std::string(r.row(0).text(0)) : std::string();
    }

    // How register `kasa` ("001", "002") reaches this database.
    sync::ServerSettings Register(const std::string& kasa = "001") const {
        auto env = PgClusterState();
        sync::ServerSettings s;
        s.host = "127.0.0.1";
        s.port = std::stoi(env.at("PGPORT"));
        s.user = "kasa_" + kasa;
        s.password = env.at("REGISTER_PASSWORD");
        s.database = name_;
        return s;
    }

private:
    std::string name_;
};

}  // namespace kv::test
