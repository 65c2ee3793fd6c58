// LoadLocalization, GetCountryName, GetLocSetting and the variant rules.
#include "linkprefs/localization.h"

#include "linkprefs/ids.h"
#include "linkprefs/log.h"
#include "linkprefs/modal.h"

#include "dsa/dsa.h"
#include "inifile/inifile.h"
#include "instance/instance.h"
#include "osglue/profile.h"

#include <QCoreApplication>
#include <QMessageBox>

#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace orvl::linkprefs {

namespace {

// Turns the device's country code into a set of country settings and picks dialog variants from
// them. LoadLocalization finds the country name, reads the profile values into a local
// Localization, limits the counts and then stores it in the single object behind loc(), which the
// Group Dial dialog also reads. The variant functions depend only on the country and model they
// are given. A country code is an index into this table, 0 for Japan and 1 for USA, so the order
// of the names must stay.
const char* const kCountries[kCountryCount] = {
    "Japan",   "USA",         "Canada", "Europe",   "UK",      "Sweden",    "Swiss",
    "Austria", "Denmark",     "Norway", "Holland",  "Belgium", "Australia", "Finland",
    "NZ",      "Italy",       "Spain",  "Portugal", "Ireland", "HongKong",  "Malaysia",
    "Hungary", "SouthAfrica", "Korea",  "China",    "German",  "France",    "Singapore",
    "Czech",   "Slovenia",    "Russia", "Asia"};

// How far a setting is narrowed after reading: Int keeps it as read, sign included, Byte keeps the
// low 8 bits and U16 the low 16. A text of 300 read as Byte becomes 44.
enum class Width { Int, Byte, U16 };

struct Key {
    const char* name;
    Width width;
};

// Every key LoadLocalization reads, with its width.
const Key kKeys[] = {
    {"UM_CallingVol_DEF", Width::Byte},
    {"UM_LineMonitorVol_DEF", Width::Byte},
    {"UM_AlarmVol_DEF", Width::Byte},
    {"UM_KeypadVol_DEF", Width::Byte},
    {"UM_DateForm_DEF", Width::Byte},
    {"UM_DispLanguage_DSP", Width::Byte},
    {"UM_DispLanguage_DEF", Width::Byte},
    {"UM_DispLanguage_OPT_CNT", Width::Byte},
    {"TD_DispFaxHeading_DSP", Width::Int},
    {"TD_DispFaxNum_DSP", Width::Int},
    {"US_LineType_DSP", Width::Int},
    {"US_LineType_DEF", Width::Byte},
    {"US_DialSpeed_DSP", Width::Byte},
    {"US_DialSpeed_DEF", Width::Byte},
    {"US_AutoRedial_DEF", Width::Byte},
    {"UN_RedialTimes_DEF", Width::U16},
    {"UN_RedialTimes_RNG_MIN", Width::U16},
    {"UN_RedialTimes_RNG_MAX", Width::U16},
    {"UN_RedialIntvl_DSP", Width::Int},
    {"UN_RedialIntvl_DEF", Width::U16},
    {"UN_RedialIntvl_RNG_MIN", Width::U16},
    {"UM_TxReport_DEF", Width::Byte},
    {"US_TxRepWithImg_DEF", Width::Byte},
    {"UN_MIDPauseSet_DSP", Width::Int},
    {"UN_MIDPauseSet_DEF", Width::U16},
    {"UN_MIDPauseSet_RNG_MIN", Width::U16},
    {"UN_MIDPauseSet_RNG_MAX", Width::U16},
    {"US_OffHookAlarm_DSP", Width::Int},
    {"US_TTIPosition_DEF", Width::Byte},
    {"US_TTIOnOff_DSP", Width::Int},
    {"US_TxErrResend_DEF", Width::Byte},
    {"UM_ResendTxFrom_DEF", Width::Byte},
    {"US_EraseFailTx_DEF", Width::Byte},
    {"US_ColorDirectTx_DSP", Width::Int},
    {"UM_RKey_DSP", Width::Int},
    {"UM_RKeyPBX_DSP", Width::Int},
    {"UM_RKeyPBX_DEF", Width::Byte},
    {"UM_RKeyPBX_OPT_CNT", Width::Int},
    {"UM_MKey_DSP", Width::Int},
    {"UM_EKey_DSP", Width::Int},
    {"UM_PaperSize_DEF", Width::Byte},
    {"UM_RxMode_DEF", Width::Byte},
    {"UM_RxMode_OPT_3", Width::Byte},
    {"UM_DRPD_DSP", Width::Byte},
    {"US_IncomingRing_DEF", Width::Byte},
    {"UN_RxRingCount_DSP", Width::Int},
    {"UN_RxRingCount_RNG_MAX", Width::U16},
    {"UM_RxReport_DEF", Width::Byte},
    {"US_PhotoInkPrint_DSP", Width::Int},
    {"UN_RxRingStartTime_DSP", Width::Int},
    {"UN_RxRingStartTime_DEF", Width::U16},
    {"UN_RxRingStartTime_MAX", Width::U16},
    {"UN_RxFTRingTime_DSP", Width::Int},
    {"UN_RxFTRingTime_DEF", Width::U16},
    {"UN_RxFTRingTime_RNG_MAX", Width::U16},
    {"US_RxFTSwitchAction_DSP", Width::Int},
    {"US_AnsFaxSW_DEF", Width::Byte},
    {"UN_AnsFaxSWTime_DEF", Width::U16},
    {"US_ManAutoSW_DEF", Width::Byte},
    {"UN_ManAutoFTTime_DEF", Width::U16},
    {"UN_ManAutoFTTime_RNG_MAX", Width::U16},
    {"UM_RemoteRx_DEF", Width::Byte},
    {"US_TonerSave_DEF", Width::Byte},
};

// The raw value: the country's text, or [Default] (cut to 16 bits) when
// that is empty, or the built-in default.
int raw_setting(const char* country, const char* key, int def) {
    const char* section = country && *country ? country : "USA";
    char text[64] = {};
    ReadLocalProfileString(section, key, text, sizeof text, "");
    // An empty text means the country has no value of its own. The fallback is sign-extended from
    // 16 bits, so 65535 comes back as -1; a U16 read turns that into 65535 again, while an Int
    // read keeps the -1.
    if (!text[0])
        return std::int16_t(std::uint16_t(ReadLocalProfileInt("Default", key, std::uint16_t(def))));
    // The country's own text isn't cut to 16 bits here, and one that doesn't begin with a number
    // gives 0.
    return std::atoi(text);
}

bool equal_nocase(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

} // namespace

// Codes from kCountryCount up give null, which the caller must check for.
const char* country_table_name(std::uint32_t code) {
    return code < kCountryCount ? kCountries[code] : nullptr;
}

std::string GetCountryName(std::uint32_t device) {
    std::uint32_t code = 0;
    // A failed read and an unknown code both end as "Default", the word LoadLocalization compares
    // with, so the two places must agree.
    if (DsaGetDeviceData(device, OVAID_COUNTRY_ID, 0, T_U32, 4, &code) != 0)
        return "Default";
    const char* name = country_table_name(code);
    return name ? name : "Default";
}

int GetLocSettingInt(const char* country, const char* key, int def) {
    return raw_setting(country, key, def);
}

std::uint8_t GetLocSettingByte(const char* country, const char* key, std::uint8_t def) {
    return std::uint8_t(raw_setting(country, key, def));
}

std::uint16_t GetLocSettingU16(const char* country, const char* key, std::uint16_t def) {
    return std::uint16_t(raw_setting(country, key, def));
}

// Uses find so that a const object can be asked and an unknown key isn't added. Such a key gives 0
// and can't be told from one set to 0.
int Localization::operator[](const std::string& key) const {
    const auto it = keys.find(key);
    return it == keys.end() ? 0 : it->second;
}

// LoadLocalization assigns to this object in place, so a reference held across a reload shows the
// new values.
Localization& loc() {
    static Localization l;
    return l;
}

std::string debug_setup(const char* key, const char* def) {
    const std::string folder = instance::path_no_create(instance::Folder::Windows);
    std::string text;
    // No folder, or a read status other than Ok, gives def uncut; only a text read from the file
    // is limited to 19 characters.
    if (folder.empty() ||
        inifile::read(folder + "/orvldbg.ini", "setup", key, &text) != inifile::Status::Ok)
        return def;
    if (text.size() > 19)
        text.resize(19);
    return text;
}

bool LoadLocalization(std::uint32_t device) {
    std::string country = GetCountryName(device);
    if (country == "Default") {
        // Port NONE lets the setup run without a known country, taking the name from the debug
        // file or else USA. Otherwise the load ends here with loc() unchanged.
        if (!equal_nocase(debug_setup("Port", ""), "NONE")) {
            QMessageBox box(QMessageBox::Warning,
                            QCoreApplication::translate("linkprefs", "WARNING!"),
                            QCoreApplication::translate(
                                "linkprefs", "Unable to connect to the device. Please make sure "
                                             "that the device is connected and try again."),
                            QMessageBox::Ok);
            box.setObjectName("105");
            run_modal(&box);
            return false;
        }
        country = debug_setup("Country", "USA");
    }
    Localization l;
    l.country = country.empty() ? "USA" : country.substr(0, 19);
    char model[10] = {};
    ReadProfileStr("Common", "Model ID", model, sizeof model, "");
    l.model = model;
    int one_touch = ReadProfileInt("Common", "Max One Touch Dial", 6);
    int coded = ReadProfileInt("Common", "Max Coded Dial", 50);
    // A member byte carries numbers up to 127 and a group 128 members.
    if (one_touch > 127) {
        log_line("Max One Touch Dial %d cut to 127", one_touch);
        one_touch = 127;
    }
    if (coded > 128) {
        log_line("Max Coded Dial %d cut to 128", coded);
        coded = 128;
    }
    l.one_touch = std::uint16_t(one_touch);
    l.coded = std::uint16_t(coded);
    for (const Key& k : kKeys) {
        // UM_DispLanguage_DSP alone has a built-in default of 1; the other keys have 0.
        const int def = std::strcmp(k.name, "UM_DispLanguage_DSP") == 0 ? 1 : 0;
        switch (k.width) {
        case Width::Int:
            l.keys[k.name] = GetLocSettingInt(l.country.c_str(), k.name, def);
            break;
        case Width::Byte:
            l.keys[k.name] = GetLocSettingByte(l.country.c_str(), k.name, std::uint8_t(def));
            break;
        case Width::U16:
            l.keys[k.name] = GetLocSettingU16(l.country.c_str(), k.name, std::uint16_t(def));
            break;
        }
    }
    char prefix[20] = {};
    // The default is a single space, not an empty text.
    ReadLocalProfileString(l.country.c_str(), "UP_RKeyPBXPrefix_DEF", prefix, sizeof prefix, " ");
    l.pbx_prefix = prefix;
    if (l.keys["UM_DispLanguage_OPT_CNT"] > 14) {
        log_line("UM_DispLanguage_OPT_CNT %d cut to 14", l.keys["UM_DispLanguage_OPT_CNT"]);
        l.keys["UM_DispLanguage_OPT_CNT"] = 14;
    }
    if (l.keys["UM_RKeyPBX_OPT_CNT"] > 3) {
        log_line("UM_RKeyPBX_OPT_CNT %d cut to 3", l.keys["UM_RKeyPBX_OPT_CNT"]);
        l.keys["UM_RKeyPBX_OPT_CNT"] = 3;
    } else if (l.keys["UM_RKeyPBX_OPT_CNT"] < 0) {
        // This key is read as Int and can be negative, unlike UM_DispLanguage_OPT_CNT, whose byte
        // width already keeps it at 0 or more.
        l.keys["UM_RKeyPBX_OPT_CNT"] = 0;
    }
    // Stored only after the counts are limited, so loc() isn't filled piece by piece.
    loc() = l;
    return true;
}

int receive_page_variant(const Localization& l) {
    const bool usa = equal_nocase(l.country, "USA");
    // Models compare without regard to case: USA with "p" gives 168, USA with "H" 142, Canada with
    // "H" 162, USA with "L" 165 and Canada with "L" 130.
    if (usa && (equal_nocase(l.model, "P") || equal_nocase(l.model, "Q")))
        return 168;
    if (equal_nocase(l.model, "H"))
        return usa ? 142 : 162;
    return usa ? 165 : 130;
}

int advanced_receive_variant(const Localization& l) {
    // Outside the USA the model makes no difference.
    if (!equal_nocase(l.country, "USA"))
        return 131;
    return equal_nocase(l.model, "P") || equal_nocase(l.model, "Q") ? 128 : 164;
}

int advanced_send_variant(const Localization& l) {
    if (equal_nocase(l.country, "USA") || equal_nocase(l.country, "Japan"))
        return 125;
    // Spain and UK must match the spelling in kCountries exactly, while USA and Japan above match
    // in any case. Canada, for example, falls through to 132.
    if (l.country == "Spain")
        return 136;
    // The M-key block belongs to the UK.
    if (l.country == "UK")
        return 135;
    return 132;
}

// Depends on the model alone, whatever the country.
bool has_33600(const Localization& l) {
    return equal_nocase(l.model, "L") || equal_nocase(l.model, "P");
}

} // namespace orvl::linkprefs
