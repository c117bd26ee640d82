// The built-in MiniMax system voices, as one JSON document (see system_voices.h).
// Rows carry their language group and voice id; a display name and a gender hint only
// where they were known when the table was compiled.

#include "voice_service/system_voices.h"

namespace vantor::voice_service {

// Hands out the whole table as unparsed JSON text, so turning it into rows, and handling a parse
// failure, is up to the caller. The view points at a string literal, which lives as long as the
// program: the caller may keep it, must not free it, and gets the same bytes on each call. Nothing
// is allocated or built at run time, and concurrent calls need no lock. The length counts bytes,
// not characters, and the Chinese labels take several bytes per character in UTF-8.
std::string_view minimax_system_voice_table() {
  // The "table" delimiter is needed because the rows contain a closing parenthesis followed by a
  // quote, as in "Chinese (Mandarin)", which would end a plain raw string early. Text added here
  // becomes part of the JSON, so C++ comments cannot go inside. Each voice is stored twice, once
  // in "voices" and once in "by_language" under the key equal to its "language_boost"; index 59
  // sits under "Chinese,Yue", not "Chinese". Adding or changing a row means editing both copies
  // and keeping "total" (327) equal to the last index. "voice_name" and "gender_hint" appear
  // together or not at all, and a hint may also be "unknown".
  static constexpr std::string_view kTable = R"table({
 "generated_at": "2026-12-17T00:00:00Z",
 "source_file": "MiniMax system voice ids (display names and gender hints of most rows not recorded)",
 "total": 327,
 "voices": [
  {
   "index": 1,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "male-qn-qingse",
   "voice_name": "青涩青年音色",
   "gender_hint": "male"
  },
  {
   "index": 2,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "male-qn-jingying"
  },
  {
   "index": 3,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "male-qn-badao"
  },
  {
   "index": 4,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "male-qn-daxuesheng"
  },
  {
   "index": 5,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "female-shaonv"
  },
  {
   "index": 6,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "female-yujie"
  },
  {
   "index": 7,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "female-chengshu"
  },
  {
   "index": 8,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "female-tianmei"
  },
  {
   "index": 9,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "male-qn-qingse-jingpin",
   "voice_name": "青涩青年音色-beta",
   "gender_hint": "male"
  },
  {
   "index": 10,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "male-qn-jingying-jingpin"
  },
  {
   "index": 11,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "male-qn-badao-jingpin"
  },
  {
   "index": 12,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "male-qn-daxuesheng-jingpin"
  },
  {
   "index": 13,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "female-shaonv-jingpin"
  },
  {
   "index": 14,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "female-yujie-jingpin"
  },
  {
   "index": 15,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "female-chengshu-jingpin"
  },
  {
   "index": 16,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "female-tianmei-jingpin"
  },
  {
   "index": 17,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "clever_boy"
  },
  {
   "index": 18,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "cute_boy"
  },
  {
   "index": 19,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "lovely_girl"
  },
  {
   "index": 20,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "cartoon_pig",
   "voice_name": "卡通猪小琪",
   "gender_hint": "unknown"
  },
  {
   "index": 21,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "bingjiao_didi"
  },
  {
   "index": 22,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "junlang_nanyou"
  },
  {
   "index": 23,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "chunzhen_xuedi"
  },
  {
   "index": 24,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "lengdan_xiongzhang"
  },
  {
   "index": 25,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "badao_shaoye"
  },
  {
   "index": 26,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "tianxin_xiaoling"
  },
  {
   "index": 27,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "qiaopi_mengmei"
  },
  {
   "index": 28,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "wumei_yujie"
  },
  {
   "index": 29,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "diadia_xuemei"
  },
  {
   "index": 30,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "danya_xuejie"
  },
  {
   "index": 31,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Reliable_Executive",
   "voice_name": "沉稳高管",
   "gender_hint": "male"
  },
  {
   "index": 32,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_News_Anchor"
  },
  {
   "index": 33,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Mature_Woman"
  },
  {
   "index": 34,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Unrestrained_Young_Man"
  },
  {
   "index": 35,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Arrogant_Miss"
  },
  {
   "index": 36,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Robot_Armor"
  },
  {
   "index": 37,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Kind-hearted_Antie"
  },
  {
   "index": 38,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_HK_Flight_Attendant"
  },
  {
   "index": 39,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Humorous_Elder"
  },
  {
   "index": 40,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Gentleman"
  },
  {
   "index": 41,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Warm_Bestie"
  },
  {
   "index": 42,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Male_Announcer"
  },
  {
   "index": 43,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Sweet_Lady"
  },
  {
   "index": 44,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Southern_Young_Man"
  },
  {
   "index": 45,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Wise_Women"
  },
  {
   "index": 46,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Gentle_Youth"
  },
  {
   "index": 47,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Warm_Girl"
  },
  {
   "index": 48,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Kind-hearted_Elder"
  },
  {
   "index": 49,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Cute_Spirit"
  },
  {
   "index": 50,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Radio_Host"
  },
  {
   "index": 51,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Lyrical_Voice"
  },
  {
   "index": 52,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Straightforward_Boy"
  },
  {
   "index": 53,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Sincere_Adult"
  },
  {
   "index": 54,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Gentle_Senior"
  },
  {
   "index": 55,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Stubborn_Friend"
  },
  {
   "index": 56,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Crisp_Girl"
  },
  {
   "index": 57,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Pure-hearted_Boy"
  },
  {
   "index": 58,
   "language_zh": "中文 (普通话)",
   "language_en": "Chinese (Mandarin)",
   "language_boost": "Chinese",
   "voice_id": "Chinese (Mandarin)_Soft_Girl"
  },
  {
   "index": 59,
   "language_zh": "中文 (粤语)",
   "language_en": "Chinese (Cantonese)",
   "language_boost": "Chinese,Yue",
   "voice_id": "Cantonese_ProfessionalHost（F)",
   "voice_name": "专业女主持",
   "gender_hint": "unknown"
  },
  {
   "index": 60,
   "language_zh": "中文 (粤语)",
   "language_en": "Chinese (Cantonese)",
   "language_boost": "Chinese,Yue",
   "voice_id": "Cantonese_GentleLady"
  },
  {
   "index": 61,
   "language_zh": "中文 (粤语)",
   "language_en": "Chinese (Cantonese)",
   "language_boost": "Chinese,Yue",
   "voice_id": "Cantonese_ProfessionalHost（M)"
  },
  {
   "index": 62,
   "language_zh": "中文 (粤语)",
   "language_en": "Chinese (Cantonese)",
   "language_boost": "Chinese,Yue",
   "voice_id": "Cantonese_PlayfulMan"
  },
  {
   "index": 63,
   "language_zh": "中文 (粤语)",
   "language_en": "Chinese (Cantonese)",
   "language_boost": "Chinese,Yue",
   "voice_id": "Cantonese_CuteGirl"
  },
  {
   "index": 64,
   "language_zh": "中文 (粤语)",
   "language_en": "Chinese (Cantonese)",
   "language_boost": "Chinese,Yue",
   "voice_id": "Cantonese_KindWoman"
  },
  {
   "index": 65,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "Santa_Claus",
   "voice_name": "Santa Claus",
   "gender_hint": "unknown"
  },
  {
   "index": 66,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "Grinch"
  },
  {
   "index": 67,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "Rudolph"
  },
  {
   "index": 68,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "Arnold"
  },
  {
   "index": 69,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "Charming_Santa"
  },
  {
   "index": 70,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "Charming_Lady"
  },
  {
   "index": 71,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "Sweet_Girl"
  },
  {
   "index": 72,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "Cute_Elf"
  },
  {
   "index": 73,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "Attractive_Girl"
  },
  {
   "index": 74,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "Serene_Woman"
  },
  {
   "index": 75,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "English_Trustworthy_Man"
  },
  {
   "index": 76,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "English_Graceful_Lady"
  },
  {
   "index": 77,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "English_Aussie_Bloke"
  },
  {
   "index": 78,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "English_Whispering_girl"
  },
  {
   "index": 79,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "English_Diligent_Man"
  },
  {
   "index": 80,
   "language_zh": "英文",
   "language_en": "English",
   "language_boost": "English",
   "voice_id": "English_Gentle-voiced_man"
  },
  {
   "index": 81,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_IntellectualSenior"
  },
  {
   "index": 82,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_DecisivePrincess"
  },
  {
   "index": 83,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_LoyalKnight"
  },
  {
   "index": 84,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_DominantMan"
  },
  {
   "index": 85,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_SeriousCommander"
  },
  {
   "index": 86,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_ColdQueen"
  },
  {
   "index": 87,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_DependableWoman"
  },
  {
   "index": 88,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_GentleButler"
  },
  {
   "index": 89,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_KindLady"
  },
  {
   "index": 90,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_CalmLady"
  },
  {
   "index": 91,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_OptimisticYouth"
  },
  {
   "index": 92,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_GenerousIzakayaOwner"
  },
  {
   "index": 93,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_SportyStudent"
  },
  {
   "index": 94,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_InnocentBoy"
  },
  {
   "index": 95,
   "language_zh": "日文",
   "language_en": "Japanese",
   "language_boost": "Japanese",
   "voice_id": "Japanese_GracefulMaiden"
  },
  {
   "index": 96,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_SweetGirl"
  },
  {
   "index": 97,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_CheerfulBoyfriend"
  },
  {
   "index": 98,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_EnchantingSister"
  },
  {
   "index": 99,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_ShyGirl"
  },
  {
   "index": 100,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_ReliableSister"
  },
  {
   "index": 101,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_StrictBoss"
  },
  {
   "index": 102,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_SassyGirl"
  },
  {
   "index": 103,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_ChildhoodFriendGirl"
  },
  {
   "index": 104,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_PlayboyCharmer"
  },
  {
   "index": 105,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_ElegantPrincess"
  },
  {
   "index": 106,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_BraveFemaleWarrior"
  },
  {
   "index": 107,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_BraveYouth"
  },
  {
   "index": 108,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_CalmLady"
  },
  {
   "index": 109,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_EnthusiasticTeen"
  },
  {
   "index": 110,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_SoothingLady"
  },
  {
   "index": 111,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_IntellectualSenior"
  },
  {
   "index": 112,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_LonelyWarrior"
  },
  {
   "index": 113,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_MatureLady"
  },
  {
   "index": 114,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_InnocentBoy"
  },
  {
   "index": 115,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_CharmingSister"
  },
  {
   "index": 116,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_AthleticStudent"
  },
  {
   "index": 117,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_BraveAdventurer"
  },
  {
   "index": 118,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_CalmGentleman"
  },
  {
   "index": 119,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_WiseElf"
  },
  {
   "index": 120,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_CheerfulCoolJunior"
  },
  {
   "index": 121,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_DecisiveQueen"
  },
  {
   "index": 122,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_ColdYoungMan"
  },
  {
   "index": 123,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_MysteriousGirl"
  },
  {
   "index": 124,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_QuirkyGirl"
  },
  {
   "index": 125,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_ConsiderateSenior"
  },
  {
   "index": 126,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_CheerfulLittleSister"
  },
  {
   "index": 127,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_DominantMan"
  },
  {
   "index": 128,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_AirheadedGirl"
  },
  {
   "index": 129,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_ReliableYouth"
  },
  {
   "index": 130,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_FriendlyBigSister"
  },
  {
   "index": 131,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_GentleBoss"
  },
  {
   "index": 132,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_ColdGirl"
  },
  {
   "index": 133,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_HaughtyLady"
  },
  {
   "index": 134,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_CharmingElderSister"
  },
  {
   "index": 135,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_IntellectualMan"
  },
  {
   "index": 136,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_CaringWoman"
  },
  {
   "index": 137,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_WiseTeacher"
  },
  {
   "index": 138,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_ConfidentBoss"
  },
  {
   "index": 139,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_AthleticGirl"
  },
  {
   "index": 140,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_PossessiveMan"
  },
  {
   "index": 141,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_GentleWoman"
  },
  {
   "index": 142,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_CockyGuy"
  },
  {
   "index": 143,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_ThoughtfulWoman"
  },
  {
   "index": 144,
   "language_zh": "韩文",
   "language_en": "Korean",
   "language_boost": "Korean",
   "voice_id": "Korean_OptimisticYouth"
  },
  {
   "index": 145,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_SereneWoman"
  },
  {
   "index": 146,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_MaturePartner"
  },
  {
   "index": 147,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_CaptivatingStoryteller"
  },
  {
   "index": 148,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_Narrator"
  },
  {
   "index": 149,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_WiseScholar"
  },
  {
   "index": 150,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_Kind-heartedGirl"
  },
  {
   "index": 151,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_DeterminedManager"
  },
  {
   "index": 152,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_BossyLeader"
  },
  {
   "index": 153,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_ReservedYoungMan"
  },
  {
   "index": 154,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_ConfidentWoman"
  },
  {
   "index": 155,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_ThoughtfulMan"
  },
  {
   "index": 156,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_Strong-WilledBoy"
  },
  {
   "index": 157,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_SophisticatedLady"
  },
  {
   "index": 158,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_RationalMan"
  },
  {
   "index": 159,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_AnimeCharacter"
  },
  {
   "index": 160,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_Deep-tonedMan"
  },
  {
   "index": 161,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_Fussyhostess"
  },
  {
   "index": 162,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_SincereTeen"
  },
  {
   "index": 163,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_FrankLady"
  },
  {
   "index": 164,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_Comedian"
  },
  {
   "index": 165,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_Debator"
  },
  {
   "index": 166,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_ToughBoss"
  },
  {
   "index": 167,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_Wiselady"
  },
  {
   "index": 168,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_Steadymentor"
  },
  {
   "index": 169,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_Jovialman"
  },
  {
   "index": 170,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_SantaClaus"
  },
  {
   "index": 171,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_Rudolph"
  },
  {
   "index": 172,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_Intonategirl"
  },
  {
   "index": 173,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_Arnold"
  },
  {
   "index": 174,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_Ghost"
  },
  {
   "index": 175,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_HumorousElder"
  },
  {
   "index": 176,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_EnergeticBoy"
  },
  {
   "index": 177,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_WhimsicalGirl"
  },
  {
   "index": 178,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_StrictBoss"
  },
  {
   "index": 179,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_ReliableMan"
  },
  {
   "index": 180,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_SereneElder"
  },
  {
   "index": 181,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_AngryMan"
  },
  {
   "index": 182,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_AssertiveQueen"
  },
  {
   "index": 183,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_CaringGirlfriend"
  },
  {
   "index": 184,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_PowerfulSoldier"
  },
  {
   "index": 185,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_PassionateWarrior"
  },
  {
   "index": 186,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_ChattyGirl"
  },
  {
   "index": 187,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_RomanticHusband"
  },
  {
   "index": 188,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_CompellingGirl"
  },
  {
   "index": 189,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_PowerfulVeteran"
  },
  {
   "index": 190,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_SensibleManager"
  },
  {
   "index": 191,
   "language_zh": "西班牙文",
   "language_en": "Spanish",
   "language_boost": "Spanish",
   "voice_id": "Spanish_ThoughtfulLady"
  },
  {
   "index": 192,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_SentimentalLady"
  },
  {
   "index": 193,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_BossyLeader"
  },
  {
   "index": 194,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Wiselady"
  },
  {
   "index": 195,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Strong-WilledBoy"
  },
  {
   "index": 196,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Deep-VoicedGentleman"
  },
  {
   "index": 197,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_UpsetGirl"
  },
  {
   "index": 198,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_PassionateWarrior"
  },
  {
   "index": 199,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_AnimeCharacter"
  },
  {
   "index": 200,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_ConfidentWoman"
  },
  {
   "index": 201,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_AngryMan"
  },
  {
   "index": 202,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_CaptivatingStoryteller"
  },
  {
   "index": 203,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Godfather"
  },
  {
   "index": 204,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_ReservedYoungMan"
  },
  {
   "index": 205,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_SmartYoungGirl"
  },
  {
   "index": 206,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Kind-heartedGirl"
  },
  {
   "index": 207,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Pompouslady"
  },
  {
   "index": 208,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Grinch"
  },
  {
   "index": 209,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Debator"
  },
  {
   "index": 210,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_SweetGirl"
  },
  {
   "index": 211,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_AttractiveGirl"
  },
  {
   "index": 212,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_ThoughtfulMan"
  },
  {
   "index": 213,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_PlayfulGirl"
  },
  {
   "index": 214,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_GorgeousLady"
  },
  {
   "index": 215,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_LovelyLady"
  },
  {
   "index": 216,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_SereneWoman"
  },
  {
   "index": 217,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_SadTeen"
  },
  {
   "index": 218,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_MaturePartner"
  },
  {
   "index": 219,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Comedian"
  },
  {
   "index": 220,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_NaughtySchoolgirl"
  },
  {
   "index": 221,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Narrator"
  },
  {
   "index": 222,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_ToughBoss"
  },
  {
   "index": 223,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Fussyhostess"
  },
  {
   "index": 224,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Dramatist"
  },
  {
   "index": 225,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Steadymentor"
  },
  {
   "index": 226,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Jovialman"
  },
  {
   "index": 227,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_CharmingQueen"
  },
  {
   "index": 228,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_SantaClaus"
  },
  {
   "index": 229,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Rudolph"
  },
  {
   "index": 230,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Arnold"
  },
  {
   "index": 231,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_CharmingSanta"
  },
  {
   "index": 232,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_CharmingLady"
  },
  {
   "index": 233,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Ghost"
  },
  {
   "index": 234,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_HumorousElder"
  },
  {
   "index": 235,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_CalmLeader"
  },
  {
   "index": 236,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_GentleTeacher"
  },
  {
   "index": 237,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_EnergeticBoy"
  },
  {
   "index": 238,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_ReliableMan"
  },
  {
   "index": 239,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_SereneElder"
  },
  {
   "index": 240,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_GrimReaper"
  },
  {
   "index": 241,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_AssertiveQueen"
  },
  {
   "index": 242,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_WhimsicalGirl"
  },
  {
   "index": 243,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_StressedLady"
  },
  {
   "index": 244,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_FriendlyNeighbor"
  },
  {
   "index": 245,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_CaringGirlfriend"
  },
  {
   "index": 246,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_PowerfulSoldier"
  },
  {
   "index": 247,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_FascinatingBoy"
  },
  {
   "index": 248,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_RomanticHusband"
  },
  {
   "index": 249,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_StrictBoss"
  },
  {
   "index": 250,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_InspiringLady"
  },
  {
   "index": 251,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_PlayfulSpirit"
  },
  {
   "index": 252,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_ElegantGirl"
  },
  {
   "index": 253,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_CompellingGirl"
  },
  {
   "index": 254,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_PowerfulVeteran"
  },
  {
   "index": 255,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_SensibleManager"
  },
  {
   "index": 256,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_ThoughtfulLady"
  },
  {
   "index": 257,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_TheatricalActor"
  },
  {
   "index": 258,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_FragileBoy"
  },
  {
   "index": 259,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_ChattyGirl"
  },
  {
   "index": 260,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_Conscientiousinstructor"
  },
  {
   "index": 261,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_RationalMan"
  },
  {
   "index": 262,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_WiseScholar"
  },
  {
   "index": 263,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_FrankLady"
  },
  {
   "index": 264,
   "language_zh": "葡萄牙文",
   "language_en": "Portuguese",
   "language_boost": "Portuguese",
   "voice_id": "Portuguese_DeterminedManager"
  },
  {
   "index": 265,
   "language_zh": "法文",
   "language_en": "French",
   "language_boost": "French",
   "voice_id": "French_Male_Speech_New"
  },
  {
   "index": 266,
   "language_zh": "法文",
   "language_en": "French",
   "language_boost": "French",
   "voice_id": "French_Female_News Anchor",
   "voice_name": "Patient Female Presenter",
   "gender_hint": "female"
  },
  {
   "index": 267,
   "language_zh": "法文",
   "language_en": "French",
   "language_boost": "French",
   "voice_id": "French_CasualMan"
  },
  {
   "index": 268,
   "language_zh": "法文",
   "language_en": "French",
   "language_boost": "French",
   "voice_id": "French_MovieLeadFemale"
  },
  {
   "index": 269,
   "language_zh": "法文",
   "language_en": "French",
   "language_boost": "French",
   "voice_id": "French_FemaleAnchor"
  },
  {
   "index": 270,
   "language_zh": "法文",
   "language_en": "French",
   "language_boost": "French",
   "voice_id": "French_MaleNarrator"
  },
  {
   "index": 271,
   "language_zh": "印尼文",
   "language_en": "Indonesian",
   "language_boost": "Indonesian",
   "voice_id": "Indonesian_SweetGirl"
  },
  {
   "index": 272,
   "language_zh": "印尼文",
   "language_en": "Indonesian",
   "language_boost": "Indonesian",
   "voice_id": "Indonesian_ReservedYoungMan"
  },
  {
   "index": 273,
   "language_zh": "印尼文",
   "language_en": "Indonesian",
   "language_boost": "Indonesian",
   "voice_id": "Indonesian_CharmingGirl"
  },
  {
   "index": 274,
   "language_zh": "印尼文",
   "language_en": "Indonesian",
   "language_boost": "Indonesian",
   "voice_id": "Indonesian_CalmWoman"
  },
  {
   "index": 275,
   "language_zh": "印尼文",
   "language_en": "Indonesian",
   "language_boost": "Indonesian",
   "voice_id": "Indonesian_ConfidentWoman"
  },
  {
   "index": 276,
   "language_zh": "印尼文",
   "language_en": "Indonesian",
   "language_boost": "Indonesian",
   "voice_id": "Indonesian_CaringMan"
  },
  {
   "index": 277,
   "language_zh": "印尼文",
   "language_en": "Indonesian",
   "language_boost": "Indonesian",
   "voice_id": "Indonesian_BossyLeader"
  },
  {
   "index": 278,
   "language_zh": "印尼文",
   "language_en": "Indonesian",
   "language_boost": "Indonesian",
   "voice_id": "Indonesian_DeterminedBoy"
  },
  {
   "index": 279,
   "language_zh": "印尼文",
   "language_en": "Indonesian",
   "language_boost": "Indonesian",
   "voice_id": "Indonesian_GentleGirl"
  },
  {
   "index": 280,
   "language_zh": "德文",
   "language_en": "German",
   "language_boost": "German",
   "voice_id": "German_FriendlyMan"
  },
  {
   "index": 281,
   "language_zh": "德文",
   "language_en": "German",
   "language_boost": "German",
   "voice_id": "German_SweetLady"
  },
  {
   "index": 282,
   "language_zh": "德文",
   "language_en": "German",
   "language_boost": "German",
   "voice_id": "German_PlayfulMan"
  },
  {
   "index": 283,
   "language_zh": "俄文",
   "language_en": "Russian",
   "language_boost": "Russian",
   "voice_id": "Russian_HandsomeChildhoodFriend"
  },
  {
   "index": 284,
   "language_zh": "俄文",
   "language_en": "Russian",
   "language_boost": "Russian",
   "voice_id": "Russian_BrightHeroine"
  },
  {
   "index": 285,
   "language_zh": "俄文",
   "language_en": "Russian",
   "language_boost": "Russian",
   "voice_id": "Russian_AmbitiousWoman"
  },
  {
   "index": 286,
   "language_zh": "俄文",
   "language_en": "Russian",
   "language_boost": "Russian",
   "voice_id": "Russian_ReliableMan"
  },
  {
   "index": 287,
   "language_zh": "俄文",
   "language_en": "Russian",
   "language_boost": "Russian",
   "voice_id": "Russian_CrazyQueen"
  },
  {
   "index": 288,
   "language_zh": "俄文",
   "language_en": "Russian",
   "language_boost": "Russian",
   "voice_id": "Russian_PessimisticGirl"
  },
  {
   "index": 289,
   "language_zh": "俄文",
   "language_en": "Russian",
   "language_boost": "Russian",
   "voice_id": "Russian_AttractiveGuy"
  },
  {
   "index": 290,
   "language_zh": "俄文",
   "language_en": "Russian",
   "language_boost": "Russian",
   "voice_id": "Russian_Bad-temperedBoy"
  },
  {
   "index": 291,
   "language_zh": "意大利文",
   "language_en": "Italian",
   "language_boost": "Italian",
   "voice_id": "Italian_BraveHeroine"
  },
  {
   "index": 292,
   "language_zh": "意大利文",
   "language_en": "Italian",
   "language_boost": "Italian",
   "voice_id": "Italian_Narrator"
  },
  {
   "index": 293,
   "language_zh": "意大利文",
   "language_en": "Italian",
   "language_boost": "Italian",
   "voice_id": "Italian_WanderingSorcerer"
  },
  {
   "index": 294,
   "language_zh": "意大利文",
   "language_en": "Italian",
   "language_boost": "Italian",
   "voice_id": "Italian_DiligentLeader"
  },
  {
   "index": 295,
   "language_zh": "阿拉伯文",
   "language_en": "Arabic",
   "language_boost": "Arabic",
   "voice_id": "Arabic_CalmWoman"
  },
  {
   "index": 296,
   "language_zh": "阿拉伯文",
   "language_en": "Arabic",
   "language_boost": "Arabic",
   "voice_id": "Arabic_FriendlyGuy"
  },
  {
   "index": 297,
   "language_zh": "土耳其文",
   "language_en": "Turkish",
   "language_boost": "Turkish",
   "voice_id": "Turkish_CalmWoman"
  },
  {
   "index": 298,
   "language_zh": "土耳其文",
   "language_en": "Turkish",
   "language_boost": "Turkish",
   "voice_id": "Turkish_Trustworthyman"
  },
  {
   "index": 299,
   "language_zh": "乌克兰文",
   "language_en": "Ukrainian",
   "language_boost": "Ukrainian",
   "voice_id": "Ukrainian_CalmWoman"
  },
  {
   "index": 300,
   "language_zh": "乌克兰文",
   "language_en": "Ukrainian",
   "language_boost": "Ukrainian",
   "voice_id": "Ukrainian_WiseScholar"
  },
  {
   "index": 301,
   "language_zh": "荷兰文",
   "language_en": "Dutch",
   "language_boost": "Dutch",
   "voice_id": "Dutch_kindhearted_girl"
  },
  {
   "index": 302,
   "language_zh": "荷兰文",
   "language_en": "Dutch",
   "language_boost": "Dutch",
   "voice_id": "Dutch_bossy_leader"
  },
  {
   "index": 303,
   "language_zh": "越南文",
   "language_en": "Vietnamese",
   "language_boost": "Vietnamese",
   "voice_id": "Vietnamese_kindhearted_girl"
  },
  {
   "index": 304,
   "language_zh": "泰文",
   "language_en": "Thai",
   "language_boost": "Thai",
   "voice_id": "Thai_male_1_sample8"
  },
  {
   "index": 305,
   "language_zh": "泰文",
   "language_en": "Thai",
   "language_boost": "Thai",
   "voice_id": "Thai_male_2_sample2"
  },
  {
   "index": 306,
   "language_zh": "泰文",
   "language_en": "Thai",
   "language_boost": "Thai",
   "voice_id": "Thai_female_1_sample1"
  },
  {
   "index": 307,
   "language_zh": "泰文",
   "language_en": "Thai",
   "language_boost": "Thai",
   "voice_id": "Thai_female_2_sample2"
  },
  {
   "index": 308,
   "language_zh": "波兰文",
   "language_en": "Polish",
   "language_boost": "Polish",
   "voice_id": "Polish_male_1_sample4"
  },
  {
   "index": 309,
   "language_zh": "波兰文",
   "language_en": "Polish",
   "language_boost": "Polish",
   "voice_id": "Polish_male_2_sample3"
  },
  {
   "index": 310,
   "language_zh": "波兰文",
   "language_en": "Polish",
   "language_boost": "Polish",
   "voice_id": "Polish_female_1_sample1"
  },
  {
   "index": 311,
   "language_zh": "波兰文",
   "language_en": "Polish",
   "language_boost": "Polish",
   "voice_id": "Polish_female_2_sample3"
  },
  {
   "index": 312,
   "language_zh": "罗马尼亚文",
   "language_en": "Romanian",
   "language_boost": "Romanian",
   "voice_id": "Romanian_male_1_sample2"
  },
  {
   "index": 313,
   "language_zh": "罗马尼亚文",
   "language_en": "Romanian",
   "language_boost": "Romanian",
   "voice_id": "Romanian_male_2_sample1"
  },
  {
   "index": 314,
   "language_zh": "罗马尼亚文",
   "language_en": "Romanian",
   "language_boost": "Romanian",
   "voice_id": "Romanian_female_1_sample4"
  },
  {
   "index": 315,
   "language_zh": "罗马尼亚文",
   "language_en": "Romanian",
   "language_boost": "Romanian",
   "voice_id": "Romanian_female_2_sample1"
  },
  {
   "index": 316,
   "language_zh": "希腊文",
   "language_en": "Greek",
   "language_boost": "Greek",
   "voice_id": "greek_male_1a_v1"
  },
  {
   "index": 317,
   "language_zh": "希腊文",
   "language_en": "Greek",
   "language_boost": "Greek",
   "voice_id": "Greek_female_1_sample1"
  },
  {
   "index": 318,
   "language_zh": "希腊文",
   "language_en": "Greek",
   "language_boost": "Greek",
   "voice_id": "Greek_female_2_sample3"
  },
  {
   "index": 319,
   "language_zh": "捷克文",
   "language_en": "Czech",
   "language_boost": "Czech",
   "voice_id": "czech_male_1_v1"
  },
  {
   "index": 320,
   "language_zh": "捷克文",
   "language_en": "Czech",
   "language_boost": "Czech",
   "voice_id": "czech_female_5_v7"
  },
  {
   "index": 321,
   "language_zh": "捷克文",
   "language_en": "Czech",
   "language_boost": "Czech",
   "voice_id": "czech_female_2_v2"
  },
  {
   "index": 322,
   "language_zh": "芬兰文",
   "language_en": "Finnish",
   "language_boost": "Finnish",
   "voice_id": "finnish_male_3_v1"
  },
  {
   "index": 323,
   "language_zh": "芬兰文",
   "language_en": "Finnish",
   "language_boost": "Finnish",
   "voice_id": "finnish_male_1_v2"
  },
  {
   "index": 324,
   "language_zh": "芬兰文",
   "language_en": "Finnish",
   "language_boost": "Finnish",
   "voice_id": "finnish_female_4_v1"
  },
  {
   "index": 325,
   "language_zh": "印地文",
   "language_en": "Hindi",
   "language_boost": "Hindi",
   "voice_id": "hindi_male_1_v2"
  },
  {
   "index": 326,
   "language_zh": "印地文",
   "language_en": "Hindi",
   "language_boost": "Hindi",
   "voice_id": "hindi_female_2_v1"
  },
  {
   "index": 327,
   "language_zh": "印地文",
   "language_en": "Hindi",
   "language_boost": "Hindi",
   "voice_id": "hindi_female_1_v2",
   "voice_name": "News Anchor",
   "gender_hint": "female"
  }
 ],
 "by_language": {
  "Chinese": [
   {
    "index": 1,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "male-qn-qingse",
    "voice_name": "青涩青年音色",
    "gender_hint": "male"
   },
   {
    "index": 2,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "male-qn-jingying"
   },
   {
    "index": 3,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "male-qn-badao"
   },
   {
    "index": 4,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "male-qn-daxuesheng"
   },
   {
    "index": 5,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "female-shaonv"
   },
   {
    "index": 6,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "female-yujie"
   },
   {
    "index": 7,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "female-chengshu"
   },
   {
    "index": 8,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "female-tianmei"
   },
   {
    "index": 9,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "male-qn-qingse-jingpin",
    "voice_name": "青涩青年音色-beta",
    "gender_hint": "male"
   },
   {
    "index": 10,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "male-qn-jingying-jingpin"
   },
   {
    "index": 11,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "male-qn-badao-jingpin"
   },
   {
    "index": 12,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "male-qn-daxuesheng-jingpin"
   },
   {
    "index": 13,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "female-shaonv-jingpin"
   },
   {
    "index": 14,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "female-yujie-jingpin"
   },
   {
    "index": 15,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "female-chengshu-jingpin"
   },
   {
    "index": 16,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "female-tianmei-jingpin"
   },
   {
    "index": 17,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "clever_boy"
   },
   {
    "index": 18,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "cute_boy"
   },
   {
    "index": 19,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "lovely_girl"
   },
   {
    "index": 20,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "cartoon_pig",
    "voice_name": "卡通猪小琪",
    "gender_hint": "unknown"
   },
   {
    "index": 21,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "bingjiao_didi"
   },
   {
    "index": 22,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "junlang_nanyou"
   },
   {
    "index": 23,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "chunzhen_xuedi"
   },
   {
    "index": 24,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "lengdan_xiongzhang"
   },
   {
    "index": 25,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "badao_shaoye"
   },
   {
    "index": 26,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "tianxin_xiaoling"
   },
   {
    "index": 27,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "qiaopi_mengmei"
   },
   {
    "index": 28,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "wumei_yujie"
   },
   {
    "index": 29,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "diadia_xuemei"
   },
   {
    "index": 30,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "danya_xuejie"
   },
   {
    "index": 31,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Reliable_Executive",
    "voice_name": "沉稳高管",
    "gender_hint": "male"
   },
   {
    "index": 32,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_News_Anchor"
   },
   {
    "index": 33,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Mature_Woman"
   },
   {
    "index": 34,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Unrestrained_Young_Man"
   },
   {
    "index": 35,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Arrogant_Miss"
   },
   {
    "index": 36,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Robot_Armor"
   },
   {
    "index": 37,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Kind-hearted_Antie"
   },
   {
    "index": 38,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_HK_Flight_Attendant"
   },
   {
    "index": 39,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Humorous_Elder"
   },
   {
    "index": 40,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Gentleman"
   },
   {
    "index": 41,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Warm_Bestie"
   },
   {
    "index": 42,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Male_Announcer"
   },
   {
    "index": 43,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Sweet_Lady"
   },
   {
    "index": 44,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Southern_Young_Man"
   },
   {
    "index": 45,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Wise_Women"
   },
   {
    "index": 46,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Gentle_Youth"
   },
   {
    "index": 47,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Warm_Girl"
   },
   {
    "index": 48,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Kind-hearted_Elder"
   },
   {
    "index": 49,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Cute_Spirit"
   },
   {
    "index": 50,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Radio_Host"
   },
   {
    "index": 51,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Lyrical_Voice"
   },
   {
    "index": 52,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Straightforward_Boy"
   },
   {
    "index": 53,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Sincere_Adult"
   },
   {
    "index": 54,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Gentle_Senior"
   },
   {
    "index": 55,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Stubborn_Friend"
   },
   {
    "index": 56,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Crisp_Girl"
   },
   {
    "index": 57,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Pure-hearted_Boy"
   },
   {
    "index": 58,
    "language_zh": "中文 (普通话)",
    "language_en": "Chinese (Mandarin)",
    "language_boost": "Chinese",
    "voice_id": "Chinese (Mandarin)_Soft_Girl"
   }
  ],
  "Chinese,Yue": [
   {
    "index": 59,
    "language_zh": "中文 (粤语)",
    "language_en": "Chinese (Cantonese)",
    "language_boost": "Chinese,Yue",
    "voice_id": "Cantonese_ProfessionalHost（F)",
    "voice_name": "专业女主持",
    "gender_hint": "unknown"
   },
   {
    "index": 60,
    "language_zh": "中文 (粤语)",
    "language_en": "Chinese (Cantonese)",
    "language_boost": "Chinese,Yue",
    "voice_id": "Cantonese_GentleLady"
   },
   {
    "index": 61,
    "language_zh": "中文 (粤语)",
    "language_en": "Chinese (Cantonese)",
    "language_boost": "Chinese,Yue",
    "voice_id": "Cantonese_ProfessionalHost（M)"
   },
   {
    "index": 62,
    "language_zh": "中文 (粤语)",
    "language_en": "Chinese (Cantonese)",
    "language_boost": "Chinese,Yue",
    "voice_id": "Cantonese_PlayfulMan"
   },
   {
    "index": 63,
    "language_zh": "中文 (粤语)",
    "language_en": "Chinese (Cantonese)",
    "language_boost": "Chinese,Yue",
    "voice_id": "Cantonese_CuteGirl"
   },
   {
    "index": 64,
    "language_zh": "中文 (粤语)",
    "language_en": "Chinese (Cantonese)",
    "language_boost": "Chinese,Yue",
    "voice_id": "Cantonese_KindWoman"
   }
  ],
  "English": [
   {
    "index": 65,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "Santa_Claus",
    "voice_name": "Santa Claus",
    "gender_hint": "unknown"
   },
   {
    "index": 66,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "Grinch"
   },
   {
    "index": 67,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "Rudolph"
   },
   {
    "index": 68,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "Arnold"
   },
   {
    "index": 69,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "Charming_Santa"
   },
   {
    "index": 70,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "Charming_Lady"
   },
   {
    "index": 71,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "Sweet_Girl"
   },
   {
    "index": 72,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "Cute_Elf"
   },
   {
    "index": 73,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "Attractive_Girl"
   },
   {
    "index": 74,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "Serene_Woman"
   },
   {
    "index": 75,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "English_Trustworthy_Man"
   },
   {
    "index": 76,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "English_Graceful_Lady"
   },
   {
    "index": 77,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "English_Aussie_Bloke"
   },
   {
    "index": 78,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "English_Whispering_girl"
   },
   {
    "index": 79,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "English_Diligent_Man"
   },
   {
    "index": 80,
    "language_zh": "英文",
    "language_en": "English",
    "language_boost": "English",
    "voice_id": "English_Gentle-voiced_man"
   }
  ],
  "Japanese": [
   {
    "index": 81,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_IntellectualSenior"
   },
   {
    "index": 82,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_DecisivePrincess"
   },
   {
    "index": 83,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_LoyalKnight"
   },
   {
    "index": 84,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_DominantMan"
   },
   {
    "index": 85,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_SeriousCommander"
   },
   {
    "index": 86,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_ColdQueen"
   },
   {
    "index": 87,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_DependableWoman"
   },
   {
    "index": 88,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_GentleButler"
   },
   {
    "index": 89,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_KindLady"
   },
   {
    "index": 90,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_CalmLady"
   },
   {
    "index": 91,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_OptimisticYouth"
   },
   {
    "index": 92,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_GenerousIzakayaOwner"
   },
   {
    "index": 93,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_SportyStudent"
   },
   {
    "index": 94,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_InnocentBoy"
   },
   {
    "index": 95,
    "language_zh": "日文",
    "language_en": "Japanese",
    "language_boost": "Japanese",
    "voice_id": "Japanese_GracefulMaiden"
   }
  ],
  "Korean": [
   {
    "index": 96,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_SweetGirl"
   },
   {
    "index": 97,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_CheerfulBoyfriend"
   },
   {
    "index": 98,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_EnchantingSister"
   },
   {
    "index": 99,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_ShyGirl"
   },
   {
    "index": 100,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_ReliableSister"
   },
   {
    "index": 101,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_StrictBoss"
   },
   {
    "index": 102,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_SassyGirl"
   },
   {
    "index": 103,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_ChildhoodFriendGirl"
   },
   {
    "index": 104,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_PlayboyCharmer"
   },
   {
    "index": 105,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_ElegantPrincess"
   },
   {
    "index": 106,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_BraveFemaleWarrior"
   },
   {
    "index": 107,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_BraveYouth"
   },
   {
    "index": 108,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_CalmLady"
   },
   {
    "index": 109,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_EnthusiasticTeen"
   },
   {
    "index": 110,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_SoothingLady"
   },
   {
    "index": 111,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_IntellectualSenior"
   },
   {
    "index": 112,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_LonelyWarrior"
   },
   {
    "index": 113,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_MatureLady"
   },
   {
    "index": 114,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_InnocentBoy"
   },
   {
    "index": 115,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_CharmingSister"
   },
   {
    "index": 116,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_AthleticStudent"
   },
   {
    "index": 117,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_BraveAdventurer"
   },
   {
    "index": 118,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_CalmGentleman"
   },
   {
    "index": 119,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_WiseElf"
   },
   {
    "index": 120,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_CheerfulCoolJunior"
   },
   {
    "index": 121,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_DecisiveQueen"
   },
   {
    "index": 122,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_ColdYoungMan"
   },
   {
    "index": 123,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_MysteriousGirl"
   },
   {
    "index": 124,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_QuirkyGirl"
   },
   {
    "index": 125,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_ConsiderateSenior"
   },
   {
    "index": 126,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_CheerfulLittleSister"
   },
   {
    "index": 127,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_DominantMan"
   },
   {
    "index": 128,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_AirheadedGirl"
   },
   {
    "index": 129,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_ReliableYouth"
   },
   {
    "index": 130,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_FriendlyBigSister"
   },
   {
    "index": 131,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_GentleBoss"
   },
   {
    "index": 132,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_ColdGirl"
   },
   {
    "index": 133,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_HaughtyLady"
   },
   {
    "index": 134,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_CharmingElderSister"
   },
   {
    "index": 135,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_IntellectualMan"
   },
   {
    "index": 136,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_CaringWoman"
   },
   {
    "index": 137,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_WiseTeacher"
   },
   {
    "index": 138,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_ConfidentBoss"
   },
   {
    "index": 139,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_AthleticGirl"
   },
   {
    "index": 140,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_PossessiveMan"
   },
   {
    "index": 141,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_GentleWoman"
   },
   {
    "index": 142,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_CockyGuy"
   },
   {
    "index": 143,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_ThoughtfulWoman"
   },
   {
    "index": 144,
    "language_zh": "韩文",
    "language_en": "Korean",
    "language_boost": "Korean",
    "voice_id": "Korean_OptimisticYouth"
   }
  ],
  "Spanish": [
   {
    "index": 145,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_SereneWoman"
   },
   {
    "index": 146,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_MaturePartner"
   },
   {
    "index": 147,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_CaptivatingStoryteller"
   },
   {
    "index": 148,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_Narrator"
   },
   {
    "index": 149,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_WiseScholar"
   },
   {
    "index": 150,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_Kind-heartedGirl"
   },
   {
    "index": 151,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_DeterminedManager"
   },
   {
    "index": 152,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_BossyLeader"
   },
   {
    "index": 153,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_ReservedYoungMan"
   },
   {
    "index": 154,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_ConfidentWoman"
   },
   {
    "index": 155,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_ThoughtfulMan"
   },
   {
    "index": 156,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_Strong-WilledBoy"
   },
   {
    "index": 157,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_SophisticatedLady"
   },
   {
    "index": 158,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_RationalMan"
   },
   {
    "index": 159,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_AnimeCharacter"
   },
   {
    "index": 160,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_Deep-tonedMan"
   },
   {
    "index": 161,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_Fussyhostess"
   },
   {
    "index": 162,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_SincereTeen"
   },
   {
    "index": 163,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_FrankLady"
   },
   {
    "index": 164,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_Comedian"
   },
   {
    "index": 165,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_Debator"
   },
   {
    "index": 166,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_ToughBoss"
   },
   {
    "index": 167,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_Wiselady"
   },
   {
    "index": 168,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_Steadymentor"
   },
   {
    "index": 169,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_Jovialman"
   },
   {
    "index": 170,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_SantaClaus"
   },
   {
    "index": 171,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_Rudolph"
   },
   {
    "index": 172,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_Intonategirl"
   },
   {
    "index": 173,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_Arnold"
   },
   {
    "index": 174,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_Ghost"
   },
   {
    "index": 175,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_HumorousElder"
   },
   {
    "index": 176,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_EnergeticBoy"
   },
   {
    "index": 177,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_WhimsicalGirl"
   },
   {
    "index": 178,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_StrictBoss"
   },
   {
    "index": 179,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_ReliableMan"
   },
   {
    "index": 180,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_SereneElder"
   },
   {
    "index": 181,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_AngryMan"
   },
   {
    "index": 182,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_AssertiveQueen"
   },
   {
    "index": 183,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_CaringGirlfriend"
   },
   {
    "index": 184,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_PowerfulSoldier"
   },
   {
    "index": 185,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_PassionateWarrior"
   },
   {
    "index": 186,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_ChattyGirl"
   },
   {
    "index": 187,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_RomanticHusband"
   },
   {
    "index": 188,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_CompellingGirl"
   },
   {
    "index": 189,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_PowerfulVeteran"
   },
   {
    "index": 190,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_SensibleManager"
   },
   {
    "index": 191,
    "language_zh": "西班牙文",
    "language_en": "Spanish",
    "language_boost": "Spanish",
    "voice_id": "Spanish_ThoughtfulLady"
   }
  ],
  "Portuguese": [
   {
    "index": 192,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_SentimentalLady"
   },
   {
    "index": 193,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_BossyLeader"
   },
   {
    "index": 194,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Wiselady"
   },
   {
    "index": 195,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Strong-WilledBoy"
   },
   {
    "index": 196,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Deep-VoicedGentleman"
   },
   {
    "index": 197,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_UpsetGirl"
   },
   {
    "index": 198,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_PassionateWarrior"
   },
   {
    "index": 199,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_AnimeCharacter"
   },
   {
    "index": 200,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_ConfidentWoman"
   },
   {
    "index": 201,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_AngryMan"
   },
   {
    "index": 202,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_CaptivatingStoryteller"
   },
   {
    "index": 203,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Godfather"
   },
   {
    "index": 204,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_ReservedYoungMan"
   },
   {
    "index": 205,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_SmartYoungGirl"
   },
   {
    "index": 206,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Kind-heartedGirl"
   },
   {
    "index": 207,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Pompouslady"
   },
   {
    "index": 208,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Grinch"
   },
   {
    "index": 209,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Debator"
   },
   {
    "index": 210,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_SweetGirl"
   },
   {
    "index": 211,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_AttractiveGirl"
   },
   {
    "index": 212,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_ThoughtfulMan"
   },
   {
    "index": 213,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_PlayfulGirl"
   },
   {
    "index": 214,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_GorgeousLady"
   },
   {
    "index": 215,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_LovelyLady"
   },
   {
    "index": 216,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_SereneWoman"
   },
   {
    "index": 217,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_SadTeen"
   },
   {
    "index": 218,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_MaturePartner"
   },
   {
    "index": 219,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Comedian"
   },
   {
    "index": 220,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_NaughtySchoolgirl"
   },
   {
    "index": 221,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Narrator"
   },
   {
    "index": 222,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_ToughBoss"
   },
   {
    "index": 223,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Fussyhostess"
   },
   {
    "index": 224,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Dramatist"
   },
   {
    "index": 225,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Steadymentor"
   },
   {
    "index": 226,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Jovialman"
   },
   {
    "index": 227,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_CharmingQueen"
   },
   {
    "index": 228,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_SantaClaus"
   },
   {
    "index": 229,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Rudolph"
   },
   {
    "index": 230,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Arnold"
   },
   {
    "index": 231,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_CharmingSanta"
   },
   {
    "index": 232,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_CharmingLady"
   },
   {
    "index": 233,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Ghost"
   },
   {
    "index": 234,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_HumorousElder"
   },
   {
    "index": 235,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_CalmLeader"
   },
   {
    "index": 236,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_GentleTeacher"
   },
   {
    "index": 237,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_EnergeticBoy"
   },
   {
    "index": 238,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_ReliableMan"
   },
   {
    "index": 239,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_SereneElder"
   },
   {
    "index": 240,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_GrimReaper"
   },
   {
    "index": 241,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_AssertiveQueen"
   },
   {
    "index": 242,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_WhimsicalGirl"
   },
   {
    "index": 243,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_StressedLady"
   },
   {
    "index": 244,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_FriendlyNeighbor"
   },
   {
    "index": 245,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_CaringGirlfriend"
   },
   {
    "index": 246,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_PowerfulSoldier"
   },
   {
    "index": 247,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_FascinatingBoy"
   },
   {
    "index": 248,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_RomanticHusband"
   },
   {
    "index": 249,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_StrictBoss"
   },
   {
    "index": 250,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_InspiringLady"
   },
   {
    "index": 251,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_PlayfulSpirit"
   },
   {
    "index": 252,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_ElegantGirl"
   },
   {
    "index": 253,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_CompellingGirl"
   },
   {
    "index": 254,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_PowerfulVeteran"
   },
   {
    "index": 255,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_SensibleManager"
   },
   {
    "index": 256,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_ThoughtfulLady"
   },
   {
    "index": 257,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_TheatricalActor"
   },
   {
    "index": 258,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_FragileBoy"
   },
   {
    "index": 259,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_ChattyGirl"
   },
   {
    "index": 260,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_Conscientiousinstructor"
   },
   {
    "index": 261,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_RationalMan"
   },
   {
    "index": 262,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_WiseScholar"
   },
   {
    "index": 263,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_FrankLady"
   },
   {
    "index": 264,
    "language_zh": "葡萄牙文",
    "language_en": "Portuguese",
    "language_boost": "Portuguese",
    "voice_id": "Portuguese_DeterminedManager"
   }
  ],
  "French": [
   {
    "index": 265,
    "language_zh": "法文",
    "language_en": "French",
    "language_boost": "French",
    "voice_id": "French_Male_Speech_New"
   },
   {
    "index": 266,
    "language_zh": "法文",
    "language_en": "French",
    "language_boost": "French",
    "voice_id": "French_Female_News Anchor",
    "voice_name": "Patient Female Presenter",
    "gender_hint": "female"
   },
   {
    "index": 267,
    "language_zh": "法文",
    "language_en": "French",
    "language_boost": "French",
    "voice_id": "French_CasualMan"
   },
   {
    "index": 268,
    "language_zh": "法文",
    "language_en": "French",
    "language_boost": "French",
    "voice_id": "French_MovieLeadFemale"
   },
   {
    "index": 269,
    "language_zh": "法文",
    "language_en": "French",
    "language_boost": "French",
    "voice_id": "French_FemaleAnchor"
   },
   {
    "index": 270,
    "language_zh": "法文",
    "language_en": "French",
    "language_boost": "French",
    "voice_id": "French_MaleNarrator"
   }
  ],
  "Indonesian": [
   {
    "index": 271,
    "language_zh": "印尼文",
    "language_en": "Indonesian",
    "language_boost": "Indonesian",
    "voice_id": "Indonesian_SweetGirl"
   },
   {
    "index": 272,
    "language_zh": "印尼文",
    "language_en": "Indonesian",
    "language_boost": "Indonesian",
    "voice_id": "Indonesian_ReservedYoungMan"
   },
   {
    "index": 273,
    "language_zh": "印尼文",
    "language_en": "Indonesian",
    "language_boost": "Indonesian",
    "voice_id": "Indonesian_CharmingGirl"
   },
   {
    "index": 274,
    "language_zh": "印尼文",
    "language_en": "Indonesian",
    "language_boost": "Indonesian",
    "voice_id": "Indonesian_CalmWoman"
   },
   {
    "index": 275,
    "language_zh": "印尼文",
    "language_en": "Indonesian",
    "language_boost": "Indonesian",
    "voice_id": "Indonesian_ConfidentWoman"
   },
   {
    "index": 276,
    "language_zh": "印尼文",
    "language_en": "Indonesian",
    "language_boost": "Indonesian",
    "voice_id": "Indonesian_CaringMan"
   },
   {
    "index": 277,
    "language_zh": "印尼文",
    "language_en": "Indonesian",
    "language_boost": "Indonesian",
    "voice_id": "Indonesian_BossyLeader"
   },
   {
    "index": 278,
    "language_zh": "印尼文",
    "language_en": "Indonesian",
    "language_boost": "Indonesian",
    "voice_id": "Indonesian_DeterminedBoy"
   },
   {
    "index": 279,
    "language_zh": "印尼文",
    "language_en": "Indonesian",
    "language_boost": "Indonesian",
    "voice_id": "Indonesian_GentleGirl"
   }
  ],
  "German": [
   {
    "index": 280,
    "language_zh": "德文",
    "language_en": "German",
    "language_boost": "German",
    "voice_id": "German_FriendlyMan"
   },
   {
    "index": 281,
    "language_zh": "德文",
    "language_en": "German",
    "language_boost": "German",
    "voice_id": "German_SweetLady"
   },
   {
    "index": 282,
    "language_zh": "德文",
    "language_en": "German",
    "language_boost": "German",
    "voice_id": "German_PlayfulMan"
   }
  ],
  "Russian": [
   {
    "index": 283,
    "language_zh": "俄文",
    "language_en": "Russian",
    "language_boost": "Russian",
    "voice_id": "Russian_HandsomeChildhoodFriend"
   },
   {
    "index": 284,
    "language_zh": "俄文",
    "language_en": "Russian",
    "language_boost": "Russian",
    "voice_id": "Russian_BrightHeroine"
   },
   {
    "index": 285,
    "language_zh": "俄文",
    "language_en": "Russian",
    "language_boost": "Russian",
    "voice_id": "Russian_AmbitiousWoman"
   },
   {
    "index": 286,
    "language_zh": "俄文",
    "language_en": "Russian",
    "language_boost": "Russian",
    "voice_id": "Russian_ReliableMan"
   },
   {
    "index": 287,
    "language_zh": "俄文",
    "language_en": "Russian",
    "language_boost": "Russian",
    "voice_id": "Russian_CrazyQueen"
   },
   {
    "index": 288,
    "language_zh": "俄文",
    "language_en": "Russian",
    "language_boost": "Russian",
    "voice_id": "Russian_PessimisticGirl"
   },
   {
    "index": 289,
    "language_zh": "俄文",
    "language_en": "Russian",
    "language_boost": "Russian",
    "voice_id": "Russian_AttractiveGuy"
   },
   {
    "index": 290,
    "language_zh": "俄文",
    "language_en": "Russian",
    "language_boost": "Russian",
    "voice_id": "Russian_Bad-temperedBoy"
   }
  ],
  "Italian": [
   {
    "index": 291,
    "language_zh": "意大利文",
    "language_en": "Italian",
    "language_boost": "Italian",
    "voice_id": "Italian_BraveHeroine"
   },
   {
    "index": 292,
    "language_zh": "意大利文",
    "language_en": "Italian",
    "language_boost": "Italian",
    "voice_id": "Italian_Narrator"
   },
   {
    "index": 293,
    "language_zh": "意大利文",
    "language_en": "Italian",
    "language_boost": "Italian",
    "voice_id": "Italian_WanderingSorcerer"
   },
   {
    "index": 294,
    "language_zh": "意大利文",
    "language_en": "Italian",
    "language_boost": "Italian",
    "voice_id": "Italian_DiligentLeader"
   }
  ],
  "Arabic": [
   {
    "index": 295,
    "language_zh": "阿拉伯文",
    "language_en": "Arabic",
    "language_boost": "Arabic",
    "voice_id": "Arabic_CalmWoman"
   },
   {
    "index": 296,
    "language_zh": "阿拉伯文",
    "language_en": "Arabic",
    "language_boost": "Arabic",
    "voice_id": "Arabic_FriendlyGuy"
   }
  ],
  "Turkish": [
   {
    "index": 297,
    "language_zh": "土耳其文",
    "language_en": "Turkish",
    "language_boost": "Turkish",
    "voice_id": "Turkish_CalmWoman"
   },
   {
    "index": 298,
    "language_zh": "土耳其文",
    "language_en": "Turkish",
    "language_boost": "Turkish",
    "voice_id": "Turkish_Trustworthyman"
   }
  ],
  "Ukrainian": [
   {
    "index": 299,
    "language_zh": "乌克兰文",
    "language_en": "Ukrainian",
    "language_boost": "Ukrainian",
    "voice_id": "Ukrainian_CalmWoman"
   },
   {
    "index": 300,
    "language_zh": "乌克兰文",
    "language_en": "Ukrainian",
    "language_boost": "Ukrainian",
    "voice_id": "Ukrainian_WiseScholar"
   }
  ],
  "Dutch": [
   {
    "index": 301,
    "language_zh": "荷兰文",
    "language_en": "Dutch",
    "language_boost": "Dutch",
    "voice_id": "Dutch_kindhearted_girl"
   },
   {
    "index": 302,
    "language_zh": "荷兰文",
    "language_en": "Dutch",
    "language_boost": "Dutch",
    "voice_id": "Dutch_bossy_leader"
   }
  ],
  "Vietnamese": [
   {
    "index": 303,
    "language_zh": "越南文",
    "language_en": "Vietnamese",
    "language_boost": "Vietnamese",
    "voice_id": "Vietnamese_kindhearted_girl"
   }
  ],
  "Thai": [
   {
    "index": 304,
    "language_zh": "泰文",
    "language_en": "Thai",
    "language_boost": "Thai",
    "voice_id": "Thai_male_1_sample8"
   },
   {
    "index": 305,
    "language_zh": "泰文",
    "language_en": "Thai",
    "language_boost": "Thai",
    "voice_id": "Thai_male_2_sample2"
   },
   {
    "index": 306,
    "language_zh": "泰文",
    "language_en": "Thai",
    "language_boost": "Thai",
    "voice_id": "Thai_female_1_sample1"
   },
   {
    "index": 307,
    "language_zh": "泰文",
    "language_en": "Thai",
    "language_boost": "Thai",
    "voice_id": "Thai_female_2_sample2"
   }
  ],
  "Polish": [
   {
    "index": 308,
    "language_zh": "波兰文",
    "language_en": "Polish",
    "language_boost": "Polish",
    "voice_id": "Polish_male_1_sample4"
   },
   {
    "index": 309,
    "language_zh": "波兰文",
    "language_en": "Polish",
    "language_boost": "Polish",
    "voice_id": "Polish_male_2_sample3"
   },
   {
    "index": 310,
    "language_zh": "波兰文",
    "language_en": "Polish",
    "language_boost": "Polish",
    "voice_id": "Polish_female_1_sample1"
   },
   {
    "index": 311,
    "language_zh": "波兰文",
    "language_en": "Polish",
    "language_boost": "Polish",
    "voice_id": "Polish_female_2_sample3"
   }
  ],
  "Romanian": [
   {
    "index": 312,
    "language_zh": "罗马尼亚文",
    "language_en": "Romanian",
    "language_boost": "Romanian",
    "voice_id": "Romanian_male_1_sample2"
   },
   {
    "index": 313,
    "language_zh": "罗马尼亚文",
    "language_en": "Romanian",
    "language_boost": "Romanian",
    "voice_id": "Romanian_male_2_sample1"
   },
   {
    "index": 314,
    "language_zh": "罗马尼亚文",
    "language_en": "Romanian",
    "language_boost": "Romanian",
    "voice_id": "Romanian_female_1_sample4"
   },
   {
    "index": 315,
    "language_zh": "罗马尼亚文",
    "language_en": "Romanian",
    "language_boost": "Romanian",
    "voice_id": "Romanian_female_2_sample1"
   }
  ],
  "Greek": [
   {
    "index": 316,
    "language_zh": "希腊文",
    "language_en": "Greek",
    "language_boost": "Greek",
    "voice_id": "greek_male_1a_v1"
   },
   {
    "index": 317,
    "language_zh": "希腊文",
    "language_en": "Greek",
    "language_boost": "Greek",
    "voice_id": "Greek_female_1_sample1"
   },
   {
    "index": 318,
    "language_zh": "希腊文",
    "language_en": "Greek",
    "language_boost": "Greek",
    "voice_id": "Greek_female_2_sample3"
   }
  ],
  "Czech": [
   {
    "index": 319,
    "language_zh": "捷克文",
    "language_en": "Czech",
    "language_boost": "Czech",
    "voice_id": "czech_male_1_v1"
   },
   {
    "index": 320,
    "language_zh": "捷克文",
    "language_en": "Czech",
    "language_boost": "Czech",
    "voice_id": "czech_female_5_v7"
   },
   {
    "index": 321,
    "language_zh": "捷克文",
    "language_en": "Czech",
    "language_boost": "Czech",
    "voice_id": "czech_female_2_v2"
   }
  ],
  "Finnish": [
   {
    "index": 322,
    "language_zh": "芬兰文",
    "language_en": "Finnish",
    "language_boost": "Finnish",
    "voice_id": "finnish_male_3_v1"
   },
   {
    "index": 323,
    "language_zh": "芬兰文",
    "language_en": "Finnish",
    "language_boost": "Finnish",
    "voice_id": "finnish_male_1_v2"
   },
   {
    "index": 324,
    "language_zh": "芬兰文",
    "language_en": "Finnish",
    "language_boost": "Finnish",
    "voice_id": "finnish_female_4_v1"
   }
  ],
  "Hindi": [
   {
    "index": 325,
    "language_zh": "印地文",
    "language_en": "Hindi",
    "language_boost": "Hindi",
    "voice_id": "hindi_male_1_v2"
   },
   {
    "index": 326,
    "language_zh": "印地文",
    "language_en": "Hindi",
    "language_boost": "Hindi",
    "voice_id": "hindi_female_2_v1"
   },
   {
    "index": 327,
    "language_zh": "印地文",
    "language_en": "Hindi",
    "language_boost": "Hindi",
    "voice_id": "hindi_female_1_v2",
    "voice_name": "News Anchor",
    "gender_hint": "female"
   }
  ]
 }
})table";
  // Returning by value copies just a pointer and a length, not the JSON text. The length was fixed
  // at compile time by scanning the literal up to its first NUL, so a NUL byte placed inside the
  // text would cut the table short there.
  return kTable;
}

}  // namespace vantor::voice_service
