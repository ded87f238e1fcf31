// The site survey's record table and the decoder of the 802.11
// information elements of one network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One record of /tmp/site_survey, laid out as the web interface reads it
// (native byte order, 248 bytes; offsets checked below).
struct SurveyRecord {
  char ssid[33];
  char bssid[18];
  uint8_t pad0;
  uint16_t channel;  // low byte: channel number; high byte: width flags
  uint16_t frequency;
  int16_t rssi;
  int16_t noise;
  uint16_t beacon;
  uint16_t capability;
  uint16_t extcap;
  char encinfo[128];
  uint8_t pad1[2];
  int32_t rate;
  uint8_t dtim;
  uint8_t pad2[7];
  uint64_t active;
  uint64_t busy;
  int16_t numsta;
  char radioname[15];
  uint8_t pad3[7];
};
static_assert(sizeof(SurveyRecord) == 248);
static_assert(offsetof(SurveyRecord, bssid) == 33);
static_assert(offsetof(SurveyRecord, channel) == 52);
static_assert(offsetof(SurveyRecord, frequency) == 54);
static_assert(offsetof(SurveyRecord, rssi) == 56);
static_assert(offsetof(SurveyRecord, noise) == 58);
static_assert(offsetof(SurveyRecord, beacon) == 60);
static_assert(offsetof(SurveyRecord, capability) == 62);
static_assert(offsetof(SurveyRecord, extcap) == 64);
static_assert(offsetof(SurveyRecord, encinfo) == 66);
static_assert(offsetof(SurveyRecord, rate) == 196);
static_assert(offsetof(SurveyRecord, dtim) == 200);
static_assert(offsetof(SurveyRecord, active) == 208);
static_assert(offsetof(SurveyRecord, busy) == 216);
static_assert(offsetof(SurveyRecord, numsta) == 224);
static_assert(offsetof(SurveyRecord, radioname) == 226);

inline constexpr int SURVEY_RECORDS = 256;
inline constexpr const char* SURVEY_FILE = "/tmp/site_survey";

// Appends a word to encinfo (single spaces between words) unless the same
// word is there already or it would not fit.
void add_encinfo(SurveyRecord& r, std::string_view word);

// Walks the elements of one network into the record; `rate` is the rate
// accumulator of that network. kind 0: a scan result. An element whose
// length passes the end of the buffer ends the walk; no element is read
// past its own end.
void parse_ies(const uint8_t* p, size_t len, SurveyRecord& r, int& rate, int kind);

// The survey of a mac80211 interface into /tmp/site_survey.
void survey_nl80211(const std::string& ifname);
