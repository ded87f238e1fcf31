// The PPP kernel modules, which the PPP servers load too.
#include "wan/pppmodules.h"

#include "platform/shutils.h"

int start_pppmodules() {
  insmod(
      "zlib_inflate zlib_deflate slhc crc-ccitt ppp_generic bsd_comp ppp_deflate ppp_async "
      "ppp_synctty ppp_mppe pppox pppoe");
  return 0;
}

int stop_pppmodules() {
  rmmod(
      "pppoe pppox ppp_mppe ppp_synctty ppp_async ppp_deflate bsd_comp ppp_generic slhc "
      "crc-ccitt");
  return 0;
}
