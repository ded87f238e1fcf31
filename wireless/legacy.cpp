// Radios without mac80211.
#include <fmt/format.h>

#include "platform/shutils.h"
#include "wireless/common.h"
#include "wireless/wireless.h"

void configure_legacy_radio(int radio) {
  qn_loginfo(wifi::TAG, "wlan%d: radios without mac80211 are not configured by this build\n",
             radio);
}

void deconfigure_legacy_radio(int radio) { (void)radio; }
