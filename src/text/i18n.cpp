/*
 * Holds every user-facing text of the program in two languages, English under "en" and Thai under
 * "th", as one compiled-in table of rows, and turns it into one hash table per language code the
 * first time any lookup needs it. LanguageManager keeps the current language in a single static
 * shared by all callers. t reads from that language, picks a singular row for a count of one and
 * puts its one argument at every "%". text_in reads from a language named per call and fills the
 * "%" marks in order from a list. A key with no row comes back as the key itself, so no lookup
 * fails.
 */
#include "text/i18n.h"

namespace kestrova {

namespace {

// One row of the table: a lookup key and that key's text in each of the two languages. The members
// are plain pointers to string literals, so the whole table is constant data until buildTable
// reads it.
struct Entry
{
    // The lookup key, ASCII only, since buildTable reads it as Latin-1. A key ending in "_one" is
    // the singular form of the key without that suffix, which t picks when its placeholder is
    // exactly "1".
    const char* key;
    // English text, UTF-8 encoded; each "%" in it marks where t or text_in puts a value.
    const char* en;
    // Thai text, UTF-8 encoded like the English. The Thai text of a "_one" row can equal that of
    // its plain key, as several rows here do; the row is still needed so both languages hold the
    // same keys and t resolves the pair alike in each.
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
    {"setting_header", "Settings", "การตั้งค่า"},
    {"adv_settings", "How the program works for you, and your account", "การทำงานของโปรแกรม และบัญชีของคุณ"},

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
    {"include_subfolders", "Include subfolders", "รวมโฟลเดอร์ย่อย"},
    {"refresh", "Refresh List", "รีเฟรชรายการ"},
    {"upload_now", "Upload Now", "อัปโหลดทันที"},
    {"send_now", "Send now", "ส่งตอนนี้"},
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
    {"watching_online", "Watching · % photos online", "กำลังเฝ้าโฟลเดอร์ · ออนไลน์แล้ว % รูป"},
    {"watching_online_one", "Watching · % photo online", "กำลังเฝ้าโฟลเดอร์ · ออนไลน์แล้ว % รูป"},
    {"watching_settling", "Watching · % photos still being written",
     "กำลังเฝ้าดูโฟลเดอร์ · รูปที่ยังเขียนไม่เสร็จ % รูป"},
    {"watching_settling_one", "Watching · % photo still being written",
     "กำลังเฝ้าดูโฟลเดอร์ · รูปที่ยังเขียนไม่เสร็จ % รูป"},
    {"stopped", "Stopped", "หยุดแล้ว"},
    {"all_skipped", "All skipped (duplicates)", "ข้ามทั้งหมด (ไฟล์ซ้ำ)"},
    {"upload_done", "Completed ✓", "เสร็จสิ้น ✓"},
    {"loading_list", "Loading projects...", "กำลังโหลดรายการ…"},
    {"list_loaded_ok", "Projects loaded ✓", "โหลดรายการสำเร็จ ✓"},
    {"list_loaded_fail", "Could not load your projects (the service answered %)",
     "โหลดรายการโปรเจกต์ไม่สำเร็จ (บริการตอบกลับ %)"},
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
    {"duplicate_heading", "This project already has % photos with the same names",
     "โปรเจกต์นี้มีรูปชื่อเดียวกันอยู่แล้ว % รูป"},
    {"duplicate_heading_one", "This project already has % photo with the same name",
     "โปรเจกต์นี้มีรูปชื่อเดียวกันอยู่แล้ว % รูป"},
    {"duplicate_choices_note",
     "Rename sends them under new names, Skip leaves them out, Overwrite replaces the photos already there.",
     "เปลี่ยนชื่อ = ส่งด้วยชื่อใหม่, ข้ามไฟล์ซ้ำ = ไม่ส่งรูปเหล่านี้, ทับไฟล์เดิม = แทนที่รูปที่มีอยู่แล้ว"},
    {"overwrite", "Overwrite", "ทับไฟล์เดิม"},
    {"rename", "Rename (Add -1)", "เปลี่ยนชื่อ (เติม -1)"},
    {"skip", "Skip Duplicates", "ข้ามไฟล์ซ้ำ"},
    {"project_create_title", "Create New Project", "สร้างโปรเจกต์ใหม่"},
    {"project_name_label", "Project name", "ชื่อโปรเจกต์"},
    {"project_desc_label", "Description (optional)", "คำอธิบาย (ไม่บังคับ)"},
    {"project_create_button", "Create", "สร้าง"},
    {"project_create_success_title", "Created ✓", "สร้างสำเร็จ"},
    {"project_create_success", "Project \"%\" created successfully on web!", "โปรเจกต์ \"%\" ถูกสร้างบนเว็บแล้ว!"},
    {"server_response", "The service answered: %", "บริการตอบกลับว่า: %"},
    {"svc_refused_without_reason", "it gave no reason", "ไม่ได้แจ้งเหตุผล"},
    {"conn_failed_title", "Connection Failed ✗", "เชื่อมต่อไม่สำเร็จ ✗"},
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
    {"upload_done_with", "Completed ✓ — %", "เสร็จสิ้น ✓ — %"},
    {"upload_finished_with", "Finished — %", "เสร็จสิ้น — %"},
    {"already_sent_log", "☁ Already sent earlier, not sent again: %", "☁ ส่งไปแล้วก่อนหน้านี้ ไม่ส่งซ้ำ: % รูป"},
    {"subfolders_left_out", "📁 Photos in subfolders are not sent: % — turn on “Include subfolders”",
     "📁 รูปในโฟลเดอร์ย่อยไม่ถูกส่ง % รูป — เปิด “รวมโฟลเดอร์ย่อย” เพื่อส่งด้วย"},
    {"still_writing_wait_log", "⏳ Still being written, sent once finished: %",
     "⏳ ไฟล์ยังเขียนไม่เสร็จ จะส่งเมื่อเขียนเสร็จ: %"},
    {"still_writing_status", "Waiting for photos still being written: %", "รอไฟล์ที่ยังเขียนไม่เสร็จ % รูป"},
    {"still_writing_gave_up_log", "⏳ Still being written when the upload ended, not sent: %",
     "⏳ ไฟล์ยังเขียนไม่เสร็จเมื่อจบการอัปโหลด จึงไม่ได้ส่ง: %"},
    {"send_failed_count", "% photos could not be sent · still watching the folder",
     "ส่งไม่สำเร็จ % รูป · ยังเฝ้าโฟลเดอร์อยู่"},
    {"send_failed_count_one", "% photo could not be sent · still watching the folder",
     "ส่งไม่สำเร็จ % รูป · ยังเฝ้าโฟลเดอร์อยู่"},
    {"retry_waiting", "% photos waiting to be sent again · next try at", "รอส่งใหม่ % รูป · ลองอีกครั้งเวลา"},
    {"retry_waiting_one", "% photo waiting to be sent again · next try at", "รอส่งใหม่ % รูป · ลองอีกครั้งเวลา"},
    {"retry_scheduled_log", "⏳ % photos did not reach the service; next try at",
     "⏳ ส่งไม่ถึงเซิร์ฟเวอร์ % รูป จะลองอีกครั้งเวลา"},
    {"retry_scheduled_log_one", "⏳ % photo did not reach the service; next try at",
     "⏳ ส่งไม่ถึงเซิร์ฟเวอร์ % รูป จะลองอีกครั้งเวลา"},
    {"retry_held_log", "⏳ % photos wait until their names can be checked; next try at",
     "⏳ รอตรวจชื่อซ้ำได้ก่อน % รูป จะลองอีกครั้งเวลา"},
    {"retry_held_log_one", "⏳ % photo waits until its name can be checked; next try at",
     "⏳ รอตรวจชื่อซ้ำได้ก่อน % รูป จะลองอีกครั้งเวลา"},
    {"retry_now_log", "↻ Sending % photos again", "↻ ส่งใหม่อีกครั้ง % รูป"},
    {"retry_now_log_one", "↻ Sending % photo again", "↻ ส่งใหม่อีกครั้ง % รูป"},
    {"retry_service_back_log", "↻ The service answers again: sending % waiting photos now",
     "↻ เซิร์ฟเวอร์ตอบกลับแล้ว ส่งรูปที่รออยู่ % รูปทันที"},
    {"retry_service_back_log_one", "↻ The service answers again: sending % waiting photo now",
     "↻ เซิร์ฟเวอร์ตอบกลับแล้ว ส่งรูปที่รออยู่ % รูปทันที"},
    {"already_on_service_log", "☁ Already on the service from an earlier try, not sent again: %",
     "☁ รูปถึงเซิร์ฟเวอร์แล้วจากการส่งครั้งก่อน ไม่ส่งซ้ำ: %"},
    {"dup_check_failed_log", "⚠ Names could not be checked against the project (%); photos whose names may be there wait",
     "⚠ ตรวจชื่อซ้ำกับโปรเจกต์ไม่ได้ (%) รูปที่ชื่ออาจซ้ำจะรอก่อน"},
    {"incomplete_log", "⚠ % was not written to the end and has not changed for a minute: it goes as it is",
     "⚠ % เขียนไม่ครบและไม่เปลี่ยนแปลงมาหนึ่งนาที จึงส่งตามที่เป็นอยู่"},
    {"names_unchecked_reason", "the names could not be checked against the project",
     "ตรวจชื่อกับโปรเจกต์ไม่ได้"},
    {"question_unanswered_log", "⏳ No answer about % photos with names the project has: they go under new names, nothing is replaced",
     "⏳ ไม่มีคำตอบเรื่องชื่อซ้ำ % รูป จึงส่งด้วยชื่อใหม่ ไม่ทับไฟล์เดิม"},
    {"question_unanswered_log_one", "⏳ No answer about % photo with a name the project has: it goes under a new name, nothing is replaced",
     "⏳ ไม่มีคำตอบเรื่องชื่อซ้ำ % รูป จึงส่งด้วยชื่อใหม่ ไม่ทับไฟล์เดิม"},
    {"dup_check_unreadable", "unreadable answer", "อ่านคำตอบไม่ได้"},
    {"checking_names", "Checking the file names with the project...", "กำลังตรวจชื่อไฟล์กับโปรเจกต์…"},

    // The controller's own failures and the work it has under way
    {"creating_project", "Creating the project...", "กำลังสร้างโปรเจกต์…"},
    {"refreshing", "Refreshing...", "กำลังรีเฟรช…"},
    {"folder_unreadable", "Cannot read the folder: %", "อ่านโฟลเดอร์ไม่ได้: %"},
    {"settings_not_saved", "Settings could not be saved: %", "บันทึกการตั้งค่าไม่สำเร็จ: %"},
    {"watch_failed", "Cannot watch the folder: %", "เฝ้าโฟลเดอร์ไม่ได้: %"},
    {"watch_folder_gone", "Watching ended: the folder is gone: %", "หยุดเฝ้าแล้ว: ไม่พบโฟลเดอร์ %"},
    {"unsent_quit", "% photos have not been sent yet. They stay unsent until you upload the folder again. Quit anyway?",
     "ยังมีรูปที่ยังไม่ได้ส่ง % รูป รูปเหล่านี้จะยังไม่ถูกส่งจนกว่าจะอัปโหลดโฟลเดอร์นี้อีกครั้ง ต้องการออกจากโปรแกรมหรือไม่?"},
    {"unsent_quit_one", "% photo has not been sent yet. It stays unsent until you upload the folder again. Quit anyway?",
     "ยังมีรูปที่ยังไม่ได้ส่ง % รูป รูปเหล่านี้จะยังไม่ถูกส่งจนกว่าจะอัปโหลดโฟลเดอร์นี้อีกครั้ง ต้องการออกจากโปรแกรมหรือไม่?"},
    {"unsent_quit_watching",
     "% photos are still waiting to be sent. Watching the folder stops now and picks up again at the next sign-in, "
     "which sends them. Quit anyway?",
     "ยังมีรูปรอส่ง % รูป การเฝ้าโฟลเดอร์จะหยุดตอนนี้ และจะเฝ้าต่อเมื่อเข้าสู่ระบบครั้งถัดไป พร้อมส่งรูปที่ค้างอยู่ "
     "ต้องการออกจากโปรแกรมหรือไม่?"},
    {"unsent_quit_watching_one",
     "% photo is still waiting to be sent. Watching the folder stops now and picks up again at the next sign-in, "
     "which sends it. Quit anyway?",
     "ยังมีรูปรอส่ง % รูป การเฝ้าโฟลเดอร์จะหยุดตอนนี้ และจะเฝ้าต่อเมื่อเข้าสู่ระบบครั้งถัดไป พร้อมส่งรูปที่ค้างอยู่ "
     "ต้องการออกจากโปรแกรมหรือไม่?"},
    {"quit_watching", "Watching the folder stops now and picks up again at the next sign-in. Quit anyway?",
     "การเฝ้าโฟลเดอร์จะหยุดตอนนี้ และจะเฝ้าต่อเมื่อเข้าสู่ระบบครั้งถัดไป ต้องการออกจากโปรแกรมหรือไม่?"},
    {"unsent_logout", "% photos have not been sent yet. Sign out anyway?",
     "ยังมีรูปที่ยังไม่ได้ส่ง % รูป ต้องการออกจากระบบหรือไม่?"},
    {"unsent_logout_one", "% photo has not been sent yet. Sign out anyway?",
     "ยังมีรูปที่ยังไม่ได้ส่ง % รูป ต้องการออกจากระบบหรือไม่?"},

    // Fixed texts of the pages: the same Thai in both languages before, now English in English
    {"nav_section_overview", "Overview", "ภาพรวม"},
    {"nav_section_uploads", "Uploads", "งานอัปโหลด"},
    {"nav_section_system", "System", "ระบบ"},
    {"close_app_tooltip", "Quit Kestrova Upload", "ออกจากโปรแกรม"},
    {"drive_sync_sub", "Connect Google Drive and manage syncing", "เชื่อมต่อ Google Drive และจัดการการซิงก์"},
    {"new_project_button", "＋ New Project", "＋ สร้างโปรเจกต์"},
    {"upload_prep_title", "Prepare the upload", "เตรียมงานอัปโหลด"},
    {"upload_prep_note", "Choose the folder with your photos and the project they go to",
     "เลือกโฟลเดอร์ที่มีรูป และโปรเจกต์ที่จะส่งรูปเข้าไป"},
    {"upload_progress_title", "Progress", "สถานะการทำงาน"},
    {"upload_progress_note", "The photo being sent now, and how many are done", "รูปที่กำลังส่งอยู่ และจำนวนรูปที่ส่งเสร็จแล้ว"},
    {"upload_log_note", "Every photo sent, and anything you should know about",
     "รูปที่ส่งแล้วทุกรูป และเรื่องที่ควรรู้"},
    {"system_status_title", "Your account", "บัญชีของคุณ"},
    {"system_status_desc", "Whether the Kestrova service answers, and what your account includes",
     "บริการ Kestrova ตอบกลับหรือไม่ และบัญชีของคุณใช้อะไรได้บ้าง"},
    {"system_refresh", "↻ Check again", "↻ ตรวจสอบอีกครั้ง"},
    {"tile_server", "Kestrova service", "บริการ Kestrova"},
    {"tile_account", "Signed-in account", "บัญชีที่ล็อกอิน"},
    {"tile_role", "User rights", "สิทธิ์ผู้ใช้"},
    {"tile_plan", "Plan", "แพ็กเกจที่ใช้งาน"},
    {"tile_expiry", "Expiry date", "วันหมดอายุ"},
    {"tile_projects", "Projects", "จำนวนโปรเจกต์"},
    {"tile_storage", "Storage left", "พื้นที่คงเหลือ"},
    {"tile_ai_scan", "AI face scans left", "สแกนใบหน้า AI คงเหลือ"},
    {"server_reachable", "Connected", "เชื่อมต่อได้"},
    {"server_unreachable", "Not reachable", "เชื่อมต่อไม่ได้"},
    {"unlimited", "Unlimited", "ไม่จำกัด"},
    {"drive_page_sub", "Connect Google Drive once on the web site, then come back and sync work from the uploader right away",
     "เชื่อมต่อ Google Drive บนหน้าเว็บครั้งเดียว แล้วกลับมาซิงก์งานจากตัวอัปโหลดได้ทันที"},
    {"drive_open_button", "Open the Google Drive Sync Page", "เปิดหน้าซิงก์ Google Drive"},
    {"drive_connect_title", "Connect your account", "เชื่อมต่อบัญชี"},
    {"drive_connect_note",
     "Use the Google account that should keep the photos, and do this again after moving to a new computer or server",
     "ใช้บัญชี Google เดียวกับที่ต้องการเก็บรูป และทำขั้นตอนนี้เมื่อย้ายไปเครื่องหรือเซิร์ฟเวอร์ใหม่"},
    {"drive_steps_title", "How it works", "ลำดับการใช้งาน"},
    {"drive_step_1", "1. Sign in to Google Drive on the main web site", "1. ล็อกอิน Google Drive บนหน้าเว็บหลัก"},
    {"drive_step_2", "2. Check that the destination folder is right", "2. ตรวจสอบว่าโฟลเดอร์ปลายทางถูกต้อง"},
    {"drive_step_3", "3. Come back to this page and start the sync from the web system",
     "3. กลับมาหน้านี้แล้วกดซิงก์จากระบบเว็บ"},
    {"drive_open_failed", "Could not open the Google Drive Sync page", "ไม่สามารถเปิดหน้าซิงก์ Google Drive ได้"},

    // Controller dialogs
    {"duplicate_question", "What would you like to do?", "ต้องการทำอย่างไร?"},
    {"line_scan_choice", "Customers scan the project's QR code first", "ให้ลูกค้าสแกน QR โปรเจกต์ก่อน"},
    {"line_scan_note", "Before they can send photos through LINE", "ก่อนจึงจะส่งรูปทาง LINE ได้"},

    // Upload worker: status and log lines (texts with several values fill their "%" in order)
    {"worker_cleared_missing", "🧹 Cleared old entries: % (files no longer there)",
     "🧹 ล้างรายการเก่า % รายการ (ไฟล์ไม่อยู่แล้ว)"},
    {"worker_cleared_stale", "🧹 Cleared old queue entries: % (not in this run)",
     "🧹 ล้างคิวเก่า % รายการ (ไม่อยู่ในรอบนี้)"},
    {"worker_upload_again", "Uploading again (overwrite): %", "อัพใหม่ (ทับ): %"},
    {"worker_register_failed", "[error] registering %: %", "[ผิดพลาด] ลงทะเบียน %: %"},
    {"worker_waiting", "Waiting % s before the next batch…", "รอ % วินาที ก่อนชุดถัดไป…"},
    {"worker_service_busy", "The service is busy: waiting % s before the next photo…",
     "เซิร์ฟเวอร์ไม่ว่าง รอ % วินาที ก่อนส่งรูปถัดไป…"},
    {"worker_uploading", "Uploading: %", "กำลังอัพโหลด: %"},
    {"worker_file_missing", "[error] file not found: %", "[ผิดพลาด] ไม่พบไฟล์: %"},
    {"worker_uploaded", "✅ Uploaded: % (% s)", "✅ อัพโหลดสำเร็จ: % (% วิ)"},
    {"worker_uploaded_quick", "✅ Uploaded: %", "✅ อัพโหลดสำเร็จ: %"},
    {"worker_sent_copy", "% · % px · % MB of % MB", "% · % px · % MB จาก % MB"},
    {"worker_upload_failed", "❌ Upload failed: %: %", "❌ อัพโหลดไม่สำเร็จ: %: %"},
    {"worker_error", "%: %", "%: %"},
    {"worker_not_stored", "⚠️ Not stored, to be sent again: %: %", "⚠️ ยังไม่ได้จัดเก็บ จะส่งใหม่: %: %"},
    {"answer_not_the_service", "the answer did not come from the service (%)", "คำตอบไม่ได้มาจากเซิร์ฟเวอร์ (%)"},
    {"network_page_of_its_own", "The network answered with a page of its own — it may need a sign-in in a browser",
     "เครือข่ายตอบกลับด้วยหน้าเว็บของตัวเอง — อาจต้องเข้าสู่ระบบผ่านเบราว์เซอร์ก่อน"},
    {"worker_uploaded_ftp", "✅ Uploaded (FTP): % (% s)", "✅ อัพโหลดสำเร็จ (FTP): % (% วิ)"},
    {"worker_uploaded_ftp_quick", "✅ Uploaded (FTP): %", "✅ อัพโหลดสำเร็จ (FTP): %"},
    {"worker_upload_failed_ftp", "❌ Upload failed (FTP): %: %", "❌ อัพโหลดไม่สำเร็จ (FTP): %: %"},
    {"worker_ftp_error", "FTP: %: %", "FTP: %: %"},
    {"worker_no_server", "(no server URL) queued: %", "(ไม่มี URL เซิร์ฟเวอร์) อยู่ในคิว: %"},
    {"worker_stopped", "Stopped", "หยุดแล้ว"},
    {"worker_done_failed", "Finished — % failed", "เสร็จสิ้น — ผิดพลาด % ไฟล์"},
    {"worker_summary_ok", "✅ Summary: all uploaded, %/% files", "✅ สรุป: อัพโหลดสำเร็จทั้งหมด %/% ไฟล์"},
    {"worker_file_unreadable", "[error] cannot read %: %", "[ผิดพลาด] อ่านไฟล์ไม่ได้ %: %"},
    {"file_missing", "file not found", "ไม่พบไฟล์"},
    {"file_not_regular", "not a regular file", "ไม่ใช่ไฟล์รูปปกติ"},
    {"file_not_readable", "no permission to read it", "ไม่มีสิทธิ์อ่านไฟล์"},

    // The summary of a run: its photos counted by how they ended (the figures fill "%")
    {"summary_on_service", "✅ Summary: %/% files uploaded", "✅ สรุป: สำเร็จ %/% ไฟล์"},
    {"summary_not_all", "⚠️ Summary: %/% files uploaded", "⚠️ สรุป: สำเร็จ %/% ไฟล์"},
    {"count_sent", "% sent", "ส่งแล้ว % ไฟล์"},
    {"count_failed", "% failed", "ผิดพลาด % ไฟล์"},
    {"count_skipped", "% skipped by your choice", "ข้ามตามที่เลือก % ไฟล์"},
    {"count_already_sent", "% already sent earlier", "ส่งไปแล้วก่อนหน้านี้ % ไฟล์"},
    {"count_still_writing", "% still being written", "ยังเขียนไฟล์ไม่เสร็จ % ไฟล์"},
    {"worker_done", "Finished ✓", "เสร็จสิ้น ✓"},
    {"worker_crashed", "An error occurred!", "เกิดข้อผิดพลาด!"},

    // System page: a figure the service could not be asked for
    {"figure_unknown", "Unknown", "ไม่ทราบ"},

    // Upload page: where a run stands, after the current file ("12 / 40 · 3.2 MB/s · about 1 min left")
    {"pace_position", "% / %", "% / %"},
    {"pace_speed", "%/s", "%/วินาที"},
    {"pace_left_under_minute", "less than a minute left", "เหลือไม่ถึง 1 นาที"},
    {"pace_left_minutes", "about % min left", "เหลืออีกประมาณ % นาที"},
    {"pace_left_hours", "about % h % min left", "เหลืออีกประมาณ % ชม. % นาที"},

    // Upload page: where a watch sends its photos
    {"sending_to", "Sending to: %", "กำลังส่งเข้า: %"},

    // Usage figures: what was used of the total, and what is left
    {"usage_of", "of %", "จาก %"},
    {"usage_left", "% left", "คงเหลือ %"},
    {"usage_no_limit", "no limit", "ไม่จำกัด"},
    {"amount_of", "% of %", "% จาก %"},

    // A second start of the program finds this one running
    {"already_running_title", "Kestrova Upload is already running", "Kestrova Upload เปิดอยู่แล้ว"},
    {"already_running_body", "It was started again; this is the window that is running.",
     "มีการเปิดโปรแกรมซ้ำ หน้าต่างนี้คือโปรแกรมที่กำลังทำงานอยู่"},

    // Badges of the pages and the top bar
    {"badge_ready", "READY", "พร้อมใช้งาน"},
    {"badge_integration", "INTEGRATION", "เชื่อมต่อบริการ"},
    {"badge_desktop", "DESKTOP", "เดสก์ท็อป"},

    // Account roles on the system page
    {"role_superadmin", "SUPERADMIN", "ผู้ดูแลระบบสูงสุด"},
    {"role_admin", "ADMIN", "ผู้ดูแลระบบ"},
    {"role_customer", "CUSTOMER", "ลูกค้า"},
    {"role_user", "USER", "ผู้ใช้"},
    {"role_level", "LEVEL %", "ระดับ %"},

    // Qt's own dialog and menu texts, which Qt itself has no Thai for
    {"qt_ok", "OK", "ตกลง"},
    {"qt_cancel", "Cancel", "ยกเลิก"},
    {"qt_yes", "Yes", "ใช่"},
    {"qt_no", "No", "ไม่ใช่"},
    {"qt_close", "Close", "ปิด"},
    {"qt_open", "Open", "เปิด"},
    {"qt_find_directory", "Find Directory", "เลือกโฟลเดอร์"},
    {"qt_look_in", "Look in:", "ดูใน:"},
    {"qt_directory", "Directory:", "โฟลเดอร์:"},
    {"qt_file_name", "File name:", "ชื่อไฟล์:"},
    {"qt_files_of_type", "Files of type:", "ชนิดไฟล์:"},
    {"qt_directories", "Directories", "โฟลเดอร์"},
    {"qt_choose", "Choose", "เลือก"},
    {"qt_back", "Back", "ย้อนกลับ"},
    {"qt_forward", "Forward", "ไปข้างหน้า"},
    {"qt_parent_directory", "Parent Directory", "โฟลเดอร์ระดับบน"},
    {"qt_create_folder", "Create New Folder", "สร้างโฟลเดอร์ใหม่"},
    {"qt_list_view", "List View", "มุมมองรายการ"},
    {"qt_detail_view", "Detail View", "มุมมองรายละเอียด"},
    {"qt_new_folder", "New Folder", "โฟลเดอร์ใหม่"},
    {"qt_rename", "Rename", "เปลี่ยนชื่อ"},
    {"qt_delete", "Delete", "ลบ"},
    {"qt_show_hidden", "Show hidden files", "แสดงไฟล์ที่ซ่อนอยู่"},
    {"qt_recent_places", "Recent Places", "ตำแหน่งล่าสุด"},
    {"qt_name", "Name", "ชื่อ"},
    {"qt_size", "Size", "ขนาด"},
    {"qt_type", "Type", "ชนิด"},
    {"qt_date_modified", "Date Modified", "วันที่แก้ไข"},
    {"qt_computer", "Computer", "คอมพิวเตอร์"},
    {"qt_undo", "Undo", "เลิกทำ"},
    {"qt_redo", "Redo", "ทำซ้ำ"},
    {"qt_cut", "Cut", "ตัด"},
    {"qt_copy", "Copy", "คัดลอก"},
    {"qt_paste", "Paste", "วาง"},
    {"qt_select_all", "Select All", "เลือกทั้งหมด"},

    // What the service answers and the program knows: said in the user's language
    {"svc_wrong_credentials", "Wrong user name or password", "ชื่อผู้ใช้หรือรหัสผ่านไม่ถูกต้อง"},
    {"svc_session_expired", "The sign-in has expired; please sign in again",
     "การเข้าสู่ระบบหมดอายุแล้ว กรุณาเข้าสู่ระบบใหม่"},
    {"svc_quota_exceeded", "The account's quota is used up", "โควตาของบัญชีเต็มแล้ว"},

    // What went wrong between the program and the service, in plain words (the details go to the activity log)
    {"net_unreachable", "Cannot reach the Kestrova service — check the internet connection",
     "ติดต่อบริการ Kestrova ไม่ได้ — ตรวจสอบการเชื่อมต่ออินเทอร์เน็ต"},
    {"net_interrupted", "The Kestrova service stopped answering — check the internet connection",
     "บริการ Kestrova หยุดตอบกลับ — ตรวจสอบการเชื่อมต่ออินเทอร์เน็ต"},
    {"net_unreadable", "The Kestrova service sent an answer the program cannot read — try again in a moment",
     "อ่านคำตอบจากบริการ Kestrova ไม่ได้ — ลองใหม่อีกครั้งในอีกสักครู่"},
    {"net_failed", "Something went wrong while talking to the Kestrova service — try again in a moment",
     "เกิดปัญหาระหว่างติดต่อบริการ Kestrova — ลองใหม่อีกครั้งในอีกสักครู่"},
    {"error_status", "Error: %", "ผิดพลาด: %"},

    // Keeping the program signed in and starting it at login (the sign-in window and the settings page)
    {"keep_signed_in", "Keep me signed in", "จดจำการเข้าสู่ระบบ"},
    {"keep_signed_in_note",
     "Signs in by itself at the next start, so watching goes on after a restart. The password is kept in the computer's password store.",
     "เข้าสู่ระบบให้เองเมื่อเปิดโปรแกรมครั้งถัดไป การเฝ้าโฟลเดอร์จึงทำต่อได้หลังเปิดเครื่องใหม่ รหัสผ่านเก็บไว้ในที่เก็บรหัสผ่านของเครื่อง"},
    {"start_at_login", "Start when I log in", "เปิดโปรแกรมเมื่อเข้าสู่ระบบคอมพิวเตอร์"},
    {"start_at_login_note", "The program opens by itself when you log in to this computer.",
     "โปรแกรมจะเปิดเองเมื่อเข้าสู่ระบบเครื่องคอมพิวเตอร์นี้"},
    {"start_at_login_failed", "“Start when I log in” could not be changed", "เปลี่ยนการเปิดโปรแกรมเมื่อเข้าสู่ระบบคอมพิวเตอร์ไม่สำเร็จ"},
    {"kept_signing_in", "Signing in as %…", "กำลังเข้าสู่ระบบในชื่อ %…"},
    {"kept_sign_in_failed", "Could not sign in by itself: %.", "เข้าสู่ระบบให้เองไม่สำเร็จ: %"},
    {"kept_sign_in_retrying", "Could not sign in by itself: %.\nIt tries again in a moment.",
     "เข้าสู่ระบบให้เองไม่สำเร็จ: %\nจะลองใหม่อีกครั้งในอีกสักครู่"},
    {"kept_password_missing", "the kept password is no longer there; please type it", "ไม่พบรหัสผ่านที่จดจำไว้ กรุณาพิมพ์รหัสผ่าน"},

    // The settings page: the program's own settings and the choices they offer
    {"settings_program_title", "This program", "โปรแกรมนี้"},
    {"settings_program_note", "Used for every upload and kept for the next start",
     "ใช้กับการอัปโหลดทุกครั้ง และจดจำไว้สำหรับครั้งถัดไป"},
    {"settings_language", "Language", "ภาษา"},
    {"size_original", "Original (as shot)", "ต้นฉบับ (ไม่ย่อ)"},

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

    // Tray icon and desktop notifications, for when the window is out of sight
    {"tray_idle", "Not watching a folder", "ไม่ได้เฝ้าโฟลเดอร์"},
    {"tray_watching", "Watching the folder", "กำลังเฝ้าโฟลเดอร์"},
    {"tray_sending", "Sending %", "กำลังส่ง %"},
    {"tray_waiting", "Photos waiting after failures: %", "รูปรอส่งใหม่หลังผิดพลาด % รูป"},
    {"tray_show", "Show Window", "แสดงหน้าต่าง"},
    {"tray_online", "Online: % photos", "ออนไลน์แล้ว % รูป"},
    {"tray_online_one", "Online: % photo", "ออนไลน์แล้ว % รูป"},
    {"tray_paused", "Sending paused", "หยุดส่งชั่วคราว"},
    {"tray_pause", "Pause Sending", "หยุดส่งชั่วคราว"},
    {"tray_resume", "Resume Sending", "ส่งต่อ"},
    {"tray_open_project", "Open the Project in the Browser", "เปิดโปรเจกต์ในเบราว์เซอร์"},
    {"tray_last_problem", "Last problem (%)", "ปัญหาล่าสุด (%)"},
    {"open_project_failed", "The browser could not be opened for the project.", "เปิดโปรเจกต์ในเบราว์เซอร์ไม่ได้"},
    {"sending_paused_status", "Sending paused · % photos collected, they go when you resume",
     "หยุดส่งชั่วคราว · เก็บรูปไว้ % รูป จะส่งเมื่อกดส่งต่อ"},
    {"sending_paused_status_one", "Sending paused · % photo collected, it goes when you resume",
     "หยุดส่งชั่วคราว · เก็บรูปไว้ % รูป จะส่งเมื่อกดส่งต่อ"},
    {"sending_paused_log", "⏸ Sending paused: new photos are collected and go when you resume",
     "⏸ หยุดส่งชั่วคราว: รูปใหม่จะถูกเก็บไว้และส่งเมื่อกดส่งต่อ"},
    {"sending_resumed_log", "▶ Sending resumed", "▶ ส่งต่อแล้ว"},
    {"watch_limit_log",
     "⚠ This computer cannot watch more folders: new photos in % and below are found by the look at the whole folder every minute",
     "⚠ เครื่องนี้เฝ้าโฟลเดอร์เพิ่มไม่ได้แล้ว รูปใหม่ใน % และโฟลเดอร์ย่อยจะพบได้จากการตรวจทั้งโฟลเดอร์ทุกนาที"},
    {"watch_limit_status", "Too many folders to watch · new photos in some are found once a minute",
     "โฟลเดอร์มากเกินกว่าจะเฝ้าได้ · รูปใหม่ในบางโฟลเดอร์จะพบได้ทุกนาที"},
    {"tray_quit", "Quit", "ออกจากโปรแกรม"},
    {"tray_notice_title", "Kestrova Upload is still running", "Kestrova Upload ยังทำงานอยู่"},
    {"tray_notice_body", "Photos go on being sent and the folder stays watched. Open the window or quit from the icon in the tray.",
     "โปรแกรมยังส่งรูปและเฝ้าโฟลเดอร์ต่อไป เปิดหน้าต่างหรือออกจากโปรแกรมได้จากไอคอนในถาดระบบ"},
    {"tray_notice_body_no_tray", "Photos go on being sent and the folder stays watched. Start Kestrova Upload again to open the window.",
     "โปรแกรมยังส่งรูปและเฝ้าโฟลเดอร์ต่อไป เปิด Kestrova Upload อีกครั้งเพื่อแสดงหน้าต่าง"},
    {"notify_run_failed_title", "Upload finished with failures", "อัปโหลดเสร็จ แต่มีบางรูปไม่สำเร็จ"},
    {"notify_run_failed_body", "Photos not sent: %. The upload log has the reasons.",
     "ส่งรูปไม่สำเร็จ % รูป ดูสาเหตุได้ที่บันทึกการอัปโหลด"},
    {"notify_run_retry_body", "Photos waiting to be sent again: %. They go again by themselves.",
     "รูปรอส่งใหม่ % รูป โปรแกรมจะส่งใหม่ให้เอง"},
    {"notify_waiting_sent_title", "Waiting photos sent", "ส่งรูปที่ค้างอยู่แล้ว"},
    {"notify_waiting_sent_body", "Photos sent after waiting for the connection: %",
     "รูปที่รอการเชื่อมต่อ % รูป ถูกส่งเรียบร้อยแล้ว"},
    {"notify_folder_gone_title", "Watching stopped", "หยุดเฝ้าโฟลเดอร์แล้ว"},
    {"notify_folder_gone_body", "The watched folder is gone: %", "ไม่พบโฟลเดอร์ที่เฝ้าอยู่: %"},
    {"notify_signed_out_title", "Signed out", "ออกจากระบบแล้ว"},
    {"notify_signed_out_body", "The service ended your session. Sign in again to go on uploading.",
     "เซิร์ฟเวอร์ยุติการเข้าสู่ระบบของคุณ กรุณาเข้าสู่ระบบอีกครั้งเพื่ออัปโหลดต่อ"},

    // Watching taken up again at the next sign-in after the program ended while watching
    {"watch_resumed_log", "Watching resumed where it left off: %", "เฝ้าโฟลเดอร์ต่อจากครั้งก่อนแล้ว: %"},
    {"notify_watch_resumed_title", "Watching resumed", "เฝ้าโฟลเดอร์ต่อแล้ว"},
    {"notify_watch_resumed_body", "Watching % again. Photos not sent yet are being sent.",
     "กลับมาเฝ้าโฟลเดอร์ % แล้ว กำลังส่งรูปที่ยังไม่ได้ส่ง"},
    {"watch_not_resumed_title", "Watching not resumed", "ไม่ได้เฝ้าโฟลเดอร์ต่อ"},
    {"watch_not_resumed_project", "Watching not resumed: the project no longer exists: %",
     "ไม่ได้เฝ้าโฟลเดอร์ต่อ: ไม่มีโปรเจกต์ % แล้ว"},
    {"watch_not_resumed_folder", "Watching not resumed: the folder is gone: %",
     "ไม่ได้เฝ้าโฟลเดอร์ต่อ: ไม่พบโฟลเดอร์ %"},
    {"watch_resume_waiting", "Watching resumes once the project list has loaded: %",
     "จะเฝ้าโฟลเดอร์ต่อเมื่อโหลดรายการโปรเจกต์ได้: %"},

    // The camera receiver: its panel, its test and what it has to say
    {"camera_panel_title", "Send from the camera", "ส่งรูปตรงจากกล้อง"},
    {"camera_panel_note",
     "Cameras and their transmitters send each photo the moment it is taken. "
     "Enter these in the camera's FTP server settings.",
     "กล้องและตัวส่งสัญญาณจะส่งรูปทันทีที่ถ่าย กรอกค่าด้านล่างในการตั้งค่าเซิร์ฟเวอร์ FTP ของกล้อง"},
    {"camera_receive_switch", "Receive from camera (FTP)", "รับรูปจากกล้อง (FTP)"},
    {"camera_off", "Off", "ปิดอยู่"},
    {"camera_on", "Receiving on port %", "กำลังรับรูปที่พอร์ต %"},
    {"camera_folder_label", "Received photos go to", "รูปที่รับจะเก็บไว้ที่"},
    {"camera_address_label", "Server address", "ที่อยู่เซิร์ฟเวอร์"},
    {"camera_port_label", "Port", "พอร์ต"},
    {"camera_user_label", "User name", "ชื่อผู้ใช้"},
    {"camera_password_label", "Password", "รหัสผ่าน"},
    {"camera_copy", "Copy", "คัดลอก"},
    {"camera_ftps", "Encrypt with FTPS", "เข้ารหัสด้วย FTPS"},
    {"camera_fingerprint_label", "Certificate fingerprint (SHA-256)", "ลายนิ้วมือใบรับรอง"},
    {"camera_passive_ports", "Passive ports: %", "พอร์ตรับข้อมูล (โหมดพาสซีฟ): %"},
    {"camera_no_address", "This computer has no local network address: connect it to the camera's network",
     "เครื่องนี้ยังไม่มีที่อยู่ในเครือข่ายท้องถิ่น กรุณาเชื่อมต่อเครือข่ายเดียวกับกล้อง"},
    {"camera_connected_title", "Connected cameras", "กล้องที่เชื่อมต่ออยู่"},
    {"camera_none_connected", "No camera connected yet", "ยังไม่มีกล้องเชื่อมต่อ"},
    {"camera_line", "% · photos: % · last: %", "% · % รูป · ล่าสุด: %"},
    {"camera_line_empty", "% · no photo yet", "% · ยังไม่มีรูป"},
    {"camera_test", "Test", "ทดสอบ"},
    {"camera_check_not_running", "Turn the receiver on first", "กรุณาเปิดการรับรูปจากกล้องก่อน"},
    {"camera_check_connecting", "Connecting to %…", "กำลังเชื่อมต่อ %…"},
    {"camera_check_connected", "Connected to %", "เชื่อมต่อ % แล้ว"},
    {"camera_check_connect_failed", "Could not connect to %: %", "เชื่อมต่อ % ไม่ได้: %"},
    {"camera_check_greeting", "The receiver answered", "ตัวรับรูปตอบกลับแล้ว"},
    {"camera_check_no_greeting", "The receiver did not answer: %", "ตัวรับรูปไม่ตอบ: %"},
    {"camera_check_tls", "Encrypted; the certificate is this receiver's", "เข้ารหัสแล้ว ใบรับรองตรงกับตัวรับรูปนี้"},
    {"camera_check_tls_failed", "Encryption failed: %", "เข้ารหัสไม่สำเร็จ: %"},
    {"camera_check_wrong_certificate", "The certificate is not this receiver's", "ใบรับรองไม่ตรงกับตัวรับรูปนี้"},
    {"camera_check_signed_in", "Signed in as %", "เข้าสู่ระบบในชื่อ % แล้ว"},
    {"camera_check_sign_in_failed", "Sign-in refused: %", "เข้าสู่ระบบไม่ได้: %"},
    {"camera_check_data", "Data connection opened on port %", "เปิดช่องรับข้อมูลที่พอร์ต % แล้ว"},
    {"camera_check_data_failed", "Data connection failed: %", "เปิดช่องรับข้อมูลไม่ได้: %"},
    {"camera_check_listing", "The receiving folder answered through it", "อ่านรายการในโฟลเดอร์รับรูปผ่านช่องนี้ได้"},
    {"camera_check_passed", "Test passed: a camera can send to this computer", "ทดสอบผ่าน กล้องส่งรูปมาที่เครื่องนี้ได้"},
    {"camera_check_failed", "Test failed", "ทดสอบไม่ผ่าน"},
    {"camera_port_busy", "Port % is used by another program: choose another port",
     "พอร์ต % ถูกโปรแกรมอื่นใช้อยู่ กรุณาเลือกพอร์ตอื่น"},
    {"camera_listen_failed", "Could not open port %: %", "เปิดพอร์ต % ไม่ได้: %"},
    {"camera_folder_unusable", "Cannot write to the receiving folder: %", "เขียนลงโฟลเดอร์รับรูปไม่ได้: %"},
    {"camera_no_folder", "Choose a folder for the received photos", "กรุณาเลือกโฟลเดอร์สำหรับเก็บรูปที่รับจากกล้อง"},
    {"camera_no_password", "The receiver has no password yet", "ตัวรับรูปยังไม่มีรหัสผ่าน"},
    {"camera_bad_address", "% is not an address of this computer", "% ไม่ใช่ที่อยู่ของเครื่องนี้"},
    {"camera_certificate_failed", "Could not make the FTPS certificate: %", "สร้างใบรับรอง FTPS ไม่ได้: %"},
    {"camera_tls_unavailable", "Encryption is not available on this computer", "เครื่องนี้ใช้การเข้ารหัสไม่ได้"},
    {"camera_wrong_password", "A camera at % gave a wrong user name or password",
     "กล้องที่ % ใส่ชื่อผู้ใช้หรือรหัสผ่านไม่ถูกต้อง"},
    {"camera_disk_full", "The disk is full: % was not received; the camera will send it again",
     "ดิสก์เต็ม ยังไม่ได้รับ % กล้องจะส่งมาใหม่"},
    {"camera_write_failed", "Could not save %: %", "บันทึก % ไม่ได้: %"},
};
// clang-format on

QHash<QString, LanguageManager::Table> buildTable()
{
    // Maps a language code to its table; only the two codes below are ever added, and those are
    // what set_language and text_in test against.
    QHash<QString, LanguageManager::Table> strings;
    // operator[] creates each empty table on first use, so both "en" and "th" exist in the result
    // even before any row is read.
    LanguageManager::Table& en = strings[QStringLiteral("en")];
    LanguageManager::Table& th = strings[QStringLiteral("th")];
    // Every row fills both tables, so the two languages always hold exactly the same keys, and a
    // key missing in one is missing in the other.
    for (const Entry& e : kEntries) {
        // Keys are read as Latin-1, one byte per character, which fits the ASCII keys; the texts
        // need fromUtf8 because the Thai words and signs such as ✓ or ⏳ take several bytes each.
        const QString key = QString::fromLatin1(e.key);
        // QHash::insert replaces an existing value, so if a key were listed twice, the later row
        // would be the one kept, in each language.
        en.insert(key, QString::fromUtf8(e.en));
        th.insert(key, QString::fromUtf8(e.th));
    }
    // Handed to the function-local static in STRINGS, its only caller.
    return strings;
}

} // namespace

// The language before any set_language call. Because set_language only stores a code that STRINGS
// holds, and "th" is one of them, this member always names an existing table, which lets t index
// STRINGS() with it directly.
QString LanguageManager::_current_lang = QStringLiteral("th");

// Gives every caller the same tables built from kEntries; nothing changes them once built, and
// this reference is read-only.
const QHash<QString, LanguageManager::Table>& LanguageManager::STRINGS()
{
    // A function-local static is initialised once, on the first call, and C++ makes concurrent
    // first callers wait for that single initialisation, so buildTable runs exactly one time per
    // program run.
    static const QHash<QString, Table> strings = buildTable();
    return strings;
}

// Switches the language of later t calls for every caller at once, since the current language is
// one static member, not per object; text_in is not affected.
void LanguageManager::set_language(const QString& code)
{
    // A code without a table is ignored and the previous language stays: with only "en" and "th"
    // built, set_language("fr") leaves the current one in place. The test is case-sensitive, so
    // "EN" is ignored as well.
    if (STRINGS().contains(code))
        _current_lang = code;
}

QString LanguageManager::get_language()
{
    // The code last accepted by set_language, or "th" when none was; always one of the codes in
    // STRINGS.
    return _current_lang;
}

// Looks up key in the current language and fills it with placeholder. The text comes from up to
// three tries in turn: the singular row when the placeholder is "1", then the plain key, then the
// key itself; after that every "%" in the chosen text receives the same placeholder.
QString LanguageManager::t(const QString& key, const QString& placeholder)
{
    // _current_lang always names a built table (see set_language), so this finds one of the two
    // real tables, never a default-constructed empty one.
    const Table& table = STRINGS()[_current_lang];
    // A count of one reads "1 photo", not "1 photos", where the table has the singular.
    auto it = placeholder == QLatin1String("1") ? table.constFind(key + QStringLiteral("_one")) : table.cend();
    // Only the exact text "1" selects the singular: in English, t("tray_online", "1") finds
    // "tray_online_one" and gives "Online: 1 photo", while "2", "01" or " 1" go straight to
    // "tray_online", giving "Online: 2 photos" for "2". When a key has no "_one" row, as with
    // "count_sent", a count of one falls back here to the plain row and reads "1 sent".
    if (it == table.cend())
        it = table.constFind(key);
    // An unknown key yields the key itself, so a missing row shows on screen as its raw key, for
    // example "no_such_key", rather than as an empty label or an exception.
    const QString text = it == table.cend() ? key : *it;
    // With no placeholder the text is returned untouched, "%" marks included: t("used_month") in
    // English gives "% used this month" as written. A caller that wants the mark filled has to
    // pass a non-empty placeholder.
    if (placeholder.isEmpty())
        return text;

    // One left-to-right pass: a "%" that the placeholder brings in stays as it is.
    QString out;
    // Room for the common case of one "%" replaced once; a longer result still grows as needed.
    out.reserve(text.size() + placeholder.size());
    // Every "%" receives the same placeholder, so a text written for several different values
    // repeats the one value: t("pace_position", "3") gives "3 / 3", which is why such texts are
    // filled through text_in. For one mark it reads as meant, t("worker_uploading", "a.jpg")
    // giving "Uploading: a.jpg", and a text with no "%" ignores the placeholder altogether.
    for (const QChar c : text) {
        if (c == QLatin1Char('%'))
            out += placeholder;
        else
            out += c;
    }
    // Returns the filled text; a lookup never changes the tables.
    return out;
}

// Looks up key in the language named by lang, not the current one, and fills the "%" marks in
// order from values: the first "%" takes values[0], the next values[1], and so on. Unlike t it has
// no "_one" lookup, so the caller names the exact key it wants, and it neither reads nor changes
// the shared current language.
QString LanguageManager::text_in(const QString& lang, const QString& key, const QStringList& values)
{
    // An unknown language code falls back to the Thai table, so text_in("fr", ...) returns the
    // same texts as text_in("th", ...). The contains test comes first, so the index below always
    // lands on a built table.
    const Table& table = STRINGS()[STRINGS().contains(lang) ? lang : QStringLiteral("th")];
    const auto it = table.constFind(key);
    // As in t, a key with no row is used as the text itself.
    const QString text = it == table.cend() ? key : *it;
    QString out;
    // A guess of sixteen characters per value; it only affects how often the string reallocates,
    // not the result.
    out.reserve(text.size() + 16 * values.size());
    // Index of the next value to place; it only moves forward, so each value is used at most once.
    int next = 0;
    // Marks and values pair up left to right. text_in("en", "pace_left_hours", {"2", "5"}) gives
    // "about 2 h 5 min left"; with only {"2"} the second mark stays and the result is "about 2 h %
    // min left". Values beyond the last mark are ignored, and an empty list leaves the text
    // unchanged. A value holding "%" is appended, not scanned, so it never uses up a later value.
    for (const QChar c : text) {
        if (c == QLatin1Char('%') && next < values.size())
            out += values.at(next++);
        else
            out += c;
    }
    // Returns the filled text; neither the tables nor the current language are changed.
    return out;
}

} // namespace kestrova
