/*
 * Holds every interface text in English and Thai and hands out the one for the current language. A
 * single table of rows gives each key its two texts; on first use it is split into one hash per
 * language code, which STRINGS keeps for the life of the process. set_language switches the shared
 * current language, but only to a code that hash knows. t looks a key up in the current language,
 * falls back to the key itself, and puts an optional value in place of each "%" of the text.
 */
#include "i18n.h"

namespace kestrova {

namespace {

// One row of the table: a key and its text in each of the two languages. Every row must give all
// three; the key is read as Latin-1 and both texts as UTF-8.
struct Entry
{
    const char* key;
    // English text; a "%" in it marks where t puts its placeholder.
    const char* en;
    // Thai text, read as UTF-8; a "%" here works the same way as in the English one.
    const char* th;
};

// clang-format off
const Entry kEntries[] = {
    // Sign-in window, its dialogs, and the results of the sign-in request
    {"login", "Sign In", "เข้าสู่ระบบ"},
    {"cancel", "Cancel", "ยกเลิก"},
    {"exit_app", "Exit Application?", "ออกจากโปรแกรม?"},
    {"exit_confirm", "Are you sure you want to close Kestrova?", "คุณแน่ใจหรือไม่ที่จะปิด Kestrova"},
    {"exit", "Exit", "ออก"},
    {"username_placeholder", "Email or Username", "อีเมล หรือ ชื่อผู้ใช้"},
    {"password_placeholder", "Password", "รหัสผ่าน"},
    {"verifying", "Verifying...", "กำลังตรวจสอบ..."},
    {"login_failed_title", "Login Failed", "เข้าสู่ระบบไม่สำเร็จ"},
    {"login_failed_msg", "Invalid credentials", "ข้อมูลไม่ถูกต้อง"},
    {"missing_info", "Missing Information", "ข้อมูลไม่ครบ"},
    {"missing_info_msg", "Please enter both username and password", "กรุณากรอกชื่อผู้ใช้และรหัสผ่าน"},
    {"ok", "OK", "ตกลง"},
    {"invalid_json_response",
     "The server did not return JSON (check the URL, server is running, or not blocked by a proxy).",
     "เซิร์ฟเวอร์ไม่ได้ส่งข้อมูล JSON กลับมา (ตรวจสอบ URL ว่าถูกต้อง เซิร์ฟเวอร์เปิดอยู่ หรือถูกบล็อก)"},
    {"api_conn_failed", "Could not connect to API", "เชื่อมต่อ API ไม่ได้"},

    // Navigation and page headers of the main window
    {"dashboard", "Dashboard", "แดชบอร์ด"},
    {"projects", "Upload Center", "อัปโหลดภาพ"},
    {"drive_sync", "Google Drive", "Google Drive"},
    {"settings", "Settings", "การตั้งค่า"},
    {"logout", "Logout", "ออกจากระบบ"},
    {"dashboard_header", "Dashboard", "แดชบอร์ด"},
    {"dashboard_sub", "Overview of your account and usage statistics", "สรุปข้อมูลการใช้งานและบัญชีของคุณ"},
    {"upload_header", "Photo Upload", "อัปโหลดภาพ"},
    {"config_group", "Choose the folder, project, and upload mode", "เลือกโฟลเดอร์ โปรเจกต์ และรูปแบบการอัปโหลด"},
    {"setting_header", "System Overview", "สถานะระบบ"},
    {"adv_settings", "Account and server status", "ข้อมูลเซิร์ฟเวอร์และบัญชี"},

    // Dashboard cards
    {"ai_processing", "AI PROCESSING", "ประมวลผล AI"},
    {"storage_space", "STORAGE SPACE", "พื้นที่จัดเก็บ"},
    {"membership", "MEMBERSHIP", "ระดับสมาชิก"},
    {"used_month", "% used this month", "ใช้ไปแล้วในเดือนนี้"},

    // Upload page
    {"source_folder", "Source Folder:", "โฟลเดอร์ต้นทาง:"},
    {"upload_to", "Upload to Project:", "อัพโหลดเข้าโปรเจกต์:"},
    {"photo_size", "Photo Size (Long Edge)", "ขนาดรูป (ด้านยาว)"},
    {"browse", "Select Folder", "เลือกโฟลเดอร์"},
    {"refresh", "Refresh List", "รีเฟรชรายการ"},
    {"upload_now", "Upload Now", "อัปโหลดทันที"},
    {"running_auto", "Start Watch", "เริ่มเฝ้าโฟลเดอร์"},
    {"stop_scanning", "Stop Watch", "หยุดเฝ้าโฟลเดอร์"},
    {"ready", "Ready", "พร้อมทำงาน"},
    {"queued", "Queued", "รอประมวลผล"},
    {"completed", "Completed", "เสร็จสิ้น"},
    {"failed", "Failed", "ผิดพลาด"},
    {"skipped", "Skipped", "ข้ามไฟล์"},
    {"logs_title", "Activity Log", "บันทึกการทำงาน"},

    // Status line of the upload page
    {"app_ready", "Ready", "พร้อมใช้งาน"},
    {"scanning", "Scanning...", "กำลังสแกน..."},
    {"watching", "Watching for new files...", "กำลังเฝ้าดูไฟล์ใหม่..."},
    {"stopped", "Stopped", "หยุดแล้ว"},
    {"all_skipped", "All skipped (duplicates)", "ข้ามทั้งหมด (ไฟล์ซ้ำ)"},
    {"upload_done", "Completed ✓", "เสร็จสิ้น ✓"},
    {"loading_list", "Loading projects...", "กำลังโหลดรายการ…"},
    {"list_loaded_ok", "Projects loaded ✓", "โหลดรายการสำเร็จ ✓"},
    {"list_loaded_fail", "Load failed (%)", "โหลดรายการไม่สำเร็จ (%)"},
    {"conn_refused", "Cannot connect: server is not running", "เชื่อมต่อไม่ได้: เซิร์ฟเวอร์ยังไม่เปิดทำงาน"},
    {"api_conn_failed_detail", "API connection failed: %", "เชื่อมต่อ API ไม่ได้: %"},
    {"project_created", "Project Created ✓", "สร้างโปรเจกต์แล้ว ✓"},
    {"project_create_fail_title", "Create failed", "สร้างโปรเจกต์ไม่สำเร็จ"},
    {"conn_testing", "Testing connection...", "กำลังทดสอบการเชื่อมต่อ…"},
    {"upload_ready", "Ready to upload ✓", "พร้อมอัพโหลด ✓"},
    {"project_missing_short", "Project not found ✗", "ไม่พบโปรเจกต์ ✗"},
    {"project_not_selected_short", "No project selected ✗", "ยังไม่ได้เลือกโปรเจกต์ ✗"},
    {"conn_failed_short", "Connection failed ✗", "เชื่อมต่อไม่ได้ ✗"},
    {"saved_success", "Saved ✓", "บันทึกแล้ว ✓"},

    // Dialogs and the project list
    {"select_project", "— Select Project —", "— เลือกโปรเจกต์ —"},
    {"no_folder_selected", "No folder selected", "ยังไม่ได้เลือกโฟลเดอร์"},
    {"no_folder_msg", "Please select a source folder first", "กรุณาเลือกโฟลเดอร์สำหรับอัพโหลดก่อน"},
    {"no_project_selected", "No project selected", "ยังไม่ได้เลือกโปรเจกต์"},
    {"no_project_msg", "Please refresh and select a project to upload to",
     "กรุณากด \"โหลดรายการ\" แล้วเลือกโปรเจกต์ก่อน"},
    {"duplicate_found", "Duplicate Files Found", "พบไฟล์ซ้ำ"},
    {"duplicate_msg", "This project already has % files with same name.\n\nWhat would you like to do?",
     "โปรเจกต์นี้มีรูปชื่อซ้ำ % ไฟล์\n\nต้องการทำอย่างไร?"},
    {"overwrite", "Overwrite", "ทับไฟล์เดิม"},
    {"rename", "Rename (Add -1)", "เปลี่ยนชื่อ (เติม -1)"},
    {"skip", "Skip Duplicates", "ข้ามไฟล์ซ้ำ"},
    {"project_create_title", "Create New Project", "สร้างโปรเจกต์ใหม่"},
    {"project_name_label", "Project Name (as on web):", "ชื่อโปรเจกต์ (เหมือนในเว็บ):"},
    {"project_desc_label", "Description (optional):", "คำอธิบาย (ไม่บังคับ):"},
    {"project_create_success_title", "Created ✓", "สร้างสำเร็จ"},
    {"project_create_success", "Project \"%\" created successfully on web!", "โปรเจกต์ \"%\" ถูกสร้างบนเว็บแล้ว!"},
    {"server_response", "Server response: %", "เซิร์ฟเวอร์ตอบกลับ: %"},
    {"conn_failed_title", "Connection Failed ✗", "เชื่อมต่อไม่สำเร็จ ✗"},
    {"web_connect_failed_detail", "Could not connect to web:\n%", "ไม่สามารถเชื่อมต่อเว็บได้:\n%"},
    {"conn_success_title", "Connection Success ✓", "เชื่อมต่อสำเร็จ ✓"},
    {"conn_success_msg", "Connected to server successfully!", "เชื่อมต่อกับเซิร์ฟเวอร์สำเร็จแล้ว!"},
    {"conn_failed_msg", "Could not connect to FTP server", "ไม่สามารถเชื่อมต่อ FTP ได้"},
    {"project_not_found", "Project Not Found", "ไม่พบโปรเจกต์"},
    {"project_not_found_msg", "Project could not be found on server.\nPlease create it on web or refresh list.",
     "ไม่พบโปรเจกต์นี้บนเซิร์ฟเวอร์\nกรุณาสร้างโปรเจกต์บนเว็บก่อน หรือกดใหม่"},
    {"cannot_verify_project", "Unable to verify project", "ตรวจสอบไม่ได้"},
    {"project_not_selected_msg", "Please select a project first", "กรุณาเลือกโปรเจกต์ที่จะอัพโหลดก่อน"},

    // Live runs: what was not sent, what waits, and why
    {"folder_not_found_title", "Folder not found", "ไม่พบโฟลเดอร์"},
    {"folder_not_found_msg", "The folder % does not exist.", "ไม่พบโฟลเดอร์ % ในเครื่องนี้"},
    {"not_a_folder_msg", "% is a file, not a folder.", "% เป็นไฟล์ ไม่ใช่โฟลเดอร์"},
    {"no_photos_found", "No photos (%) found in the folder", "ไม่พบรูปภาพ (%) ในโฟลเดอร์"},
    {"upload_done_failed", "Finished — % photos could not be sent", "เสร็จสิ้น — ส่งไม่สำเร็จ % รูป"},
    {"send_failed_count", "% photos could not be sent · still watching the folder",
     "ส่งไม่สำเร็จ % รูป · ยังเฝ้าโฟลเดอร์อยู่"},
    {"retry_waiting", "% photos waiting to be sent again · next try at", "รอส่งใหม่ % รูป · ลองอีกครั้งเวลา"},
    {"retry_scheduled_log", "⏳ % photos did not reach the service; next try at",
     "⏳ ส่งไม่ถึงเซิร์ฟเวอร์ % รูป จะลองอีกครั้งเวลา"},
    {"retry_held_log", "⏳ % photos wait until their names can be checked; next try at",
     "⏳ รอตรวจชื่อซ้ำได้ก่อน % รูป จะลองอีกครั้งเวลา"},
    {"retry_now_log", "↻ Sending % photos again", "↻ ส่งใหม่อีกครั้ง % รูป"},
    {"already_on_service_log", "☁ Already on the service from an earlier try, not sent again: %",
     "☁ รูปถึงเซิร์ฟเวอร์แล้วจากการส่งครั้งก่อน ไม่ส่งซ้ำ: %"},
    {"dup_check_failed_log", "⚠ Names could not be checked against the project (%); the photos go as they are",
     "⚠ ตรวจชื่อซ้ำกับโปรเจกต์ไม่ได้ (%) จึงส่งรูปตามชื่อเดิม"},
    {"dup_check_unreadable", "unreadable answer", "อ่านคำตอบไม่ได้"},
    {"checking_names", "Checking the file names with the project...", "กำลังตรวจชื่อไฟล์กับโปรเจกต์…"},
    {"making_copies", "Making the renamed copies...", "กำลังทำสำเนาชื่อใหม่…"},
    {"unsent_quit", "% photos have not been sent yet. Quit anyway?",
     "ยังมีรูปที่ยังไม่ได้ส่ง % รูป ต้องการออกจากโปรแกรมหรือไม่?"},

    // Kept in the table for pages that are not part of this program yet
    {"app_title", "Kestrova", "Kestrova"},
    {"project_name", "Project Name", "ชื่อโปรเจกต์"},
    {"calendar", "Calendar", "ปฏิทิน"},
    {"tasks", "Tasks", "งาน"},
    {"stats", "Statistics", "สถิติ"},
    {"upload", "Upload", "อัปโหลด"},
    {"folders", "Folders", "โฟลเดอร์"},
    {"alerts", "Alerts", "การแจ้งเตือน"},
    {"sales", "Sales", "ยอดขาย"},
    {"of_used", "of % used", "ใช้ไปแล้ว %"},
    {"processing", "Processing...", "กำลังประมวลผล..."},
    {"sync_success", "Sync completed ✓", "ซิงก์สำเร็จ ✓"},
    {"image_resize", "Image Resize", "ปรับขนาดรูป"},
    {"image_resize_sub", "Shrink large photos before upload", "ย่อขนาดรูปใหญ่ก่อนอัปโหลด"},
    {"save_settings", "Save Settings", "บันทึกการตั้งค่า"},
    {"create_project", "Create Project", "สร้างโปรเจกต์"},
    {"test_conn", "Test Connection", "ทดสอบการเชื่อมต่อ"},
    {"server_not_running", "Server is not running", "เซิร์ฟเวอร์ยังไม่เปิดทำงาน"},
};
// clang-format on

QHash<QString, LanguageManager::Table> buildTable()
{
    // Both hashes are made through operator[] before the loop, so "en" and "th" exist in the
    // result. The two references stay valid because no other key is added to strings afterwards.
    QHash<QString, LanguageManager::Table> strings;
    LanguageManager::Table& en = strings[QStringLiteral("en")];
    LanguageManager::Table& th = strings[QStringLiteral("th")];
    // Rows are copied in table order; QHash::insert replaces, so a key listed twice would keep its
    // later row in both languages.
    for (const Entry& e : kEntries) {
        const QString key = QString::fromLatin1(e.key);
        en.insert(key, QString::fromUtf8(e.en));
        th.insert(key, QString::fromUtf8(e.th));
    }
    // The caller STRINGS keeps this result in its own static, so the work is done once.
    return strings;
}

} // namespace

// Thai until set_language picks another code. It is shared by every caller of t, and a change
// affects only texts fetched after it, not strings already handed out.
QString LanguageManager::_current_lang = QStringLiteral("th");

const QHash<QString, LanguageManager::Table>& LanguageManager::STRINGS()
{
    // A function-local static: it is built on the first call, and C++11 makes that initialisation
    // run only once even if two threads arrive together.
    static const QHash<QString, Table> strings = buildTable();
    return strings;
}

void LanguageManager::set_language(const QString& code)
{
    // An unknown code such as "fr" or an empty one leaves the current language unchanged, so
    // _current_lang always names a table that exists.
    if (STRINGS().contains(code))
        _current_lang = code;
}

QString LanguageManager::get_language()
{
    // Reads the shared language with no lock; callers stay on the GUI thread, as the class
    // requires.
    return _current_lang;
}

QString LanguageManager::t(const QString& key, const QString& placeholder)
{
    // A key missing from the table comes back as the key itself, e.g. t("no_such_key") returns
    // "no_such_key", so a missing text shows on screen instead of an empty label.
    const Table& table = STRINGS()[_current_lang];
    const auto it = table.constFind(key);
    const QString text = it == table.cend() ? key : *it;
    // Without a placeholder the text is returned untouched, "%" included: t("used_month") keeps
    // its "% used this month".
    if (placeholder.isEmpty())
        return text;

    // One left-to-right pass: a "%" that the placeholder brings in stays as it is.
    QString out;
    // Every "%" is replaced, not just the first: with placeholder "404", "Load failed (%)" becomes
    // "Load failed (404)", and a text with two "%" would get the value twice. The reserve is only
    // a size hint and is outgrown in that case.
    out.reserve(text.size() + placeholder.size());
    // Worked: placeholder "50%" in "of % used" gives "of 50% used" and stops there.
    for (const QChar c : text) {
        if (c == QLatin1Char('%'))
            out += placeholder;
        else
            out += c;
    }
    return out;
}

} // namespace kestrova
