#pragma once

// What the stand-in service keeps: accounts, app and web sessions, projects, and
// the photos in each project's folder. Everything lives under one data folder and
// survives restarts. Not thread-safe: the service holds a lock around every use.

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::devservice {

struct Account
{
    std::string username;
    std::string email;
    std::string display_name;
    std::string role = "user";
    std::string plan_name = "Free";
    std::string subscription_end; // ISO date-time
    int level = 1;
    int storage_limit_mb = 1024;
    int ai_used = 0;
    int ai_limit = 100;
    bool ai_unlimited = false;
    std::string password_salt; // hex
    std::string password_hash; // hex, PBKDF2-HMAC-SHA256
};

struct Project
{
    int id = 0;
    std::string slug;
    std::string name;
    std::string description;
    std::string owner;
    std::string created_at;
    int is_public = 0;
    bool line_require_project_scan = false;
};

struct Photo
{
    std::string filename;
    std::uint64_t size = 0;
    std::string uploaded_at;
};

class Store
{
public:
    explicit Store(const QString& data_dir); // loads state.json when it exists
    bool is_new() const { return _is_new; }  // no saved state was found
    void save() const;

    void add_account(Account account, const std::string& password); // throws when the name is taken
    const Account* find_account(const std::string& username) const;
    // `login` is the user name or the e-mail address.
    const Account* check_password(const std::string& login, const std::string& password) const;

    // App sessions end with the app sign-out or after a while without a heartbeat;
    // web sessions (the cookie of "/login") after a day without use. Looking a
    // session up refreshes it in memory; save() makes that last.
    std::string open_app_session(const std::string& username);
    std::optional<std::string> app_session_user(const std::string& id);
    bool end_app_session(const std::string& id);
    std::string open_web_session(const std::string& username);
    std::optional<std::string> web_session_user(const std::string& id);

    // An empty slug is made from the name; a slug already in use gets "-2", "-3"...
    // An explicit slug that is taken throws.
    const Project& add_project(const std::string& owner, const std::string& name, const std::string& slug,
                               const std::string& description = {}, int is_public = 0, bool line_scan = false);
    const Project* find_project(const std::string& slug) const;
    std::vector<Project> projects_of(const std::string& owner) const;
    QString project_dir(const Project& project) const;
    std::vector<Photo> photos(const Project& project) const;
    QString tmp_dir() const; // same file system as the project folders

    static std::string slug_from_name(const std::string& name);
    static std::string now_iso();

    struct SessionRecord
    {
        std::string username;
        std::int64_t last_seen = 0;
    };

private:
    static std::optional<std::string> session_user(std::map<std::string, SessionRecord>& sessions,
                                                   const std::string& id, std::int64_t idle_limit_s);

    QString _data_dir;
    bool _is_new = true;
    std::vector<Account> _accounts;
    std::vector<Project> _projects;
    std::map<std::string, SessionRecord> _app_sessions;
    std::map<std::string, SessionRecord> _web_sessions;
    int _next_project_id = 1;
};

} // namespace kestrova::devservice
