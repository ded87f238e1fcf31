/*
 * Fetches wireless scan and survey dumps as raw netlink attribute bytes, one string per reply.
 * Outside the sandbox a request goes over a generic netlink socket opened for that one dump, and
 * callbacks gather the replies and report how it ended. In the sandbox a text fixture is read line
 * by line and packed into the same kind of strings. The encoders drop fixture lines they cannot
 * use instead of failing, so a mistyped line shows up only as a missing attribute or reply.
 */
#include "platform/nl80211.h"

#include <net/if.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>

#include "platform/shutils.h"
#include "platform/system.h"
#include "platform/values.h"

namespace {

// ---- encoding of the fixtures ----------------------------------------------

void put_attr(std::string& out, int type, std::string_view payload) {
  // The length covers the 4-byte header and the payload but not the padding: a 6-byte BSSID has
  // length 10 and takes up 12 bytes.
  uint16_t len = static_cast<uint16_t>(4 + payload.size());
  auto t = static_cast<uint16_t>(type);
  out.append(reinterpret_cast<const char*>(&len), 2);
  out.append(reinterpret_cast<const char*>(&t), 2);
  out.append(payload);
  while (out.size() % 4 != 0) out.push_back('\0');
}

template <typename T>
std::string raw(T v) {
  // The bytes stay in host order, which is what netlink uses for these integers.
  return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

// Hex words ("00 04 7465") as bytes; nullopt for anything else.
std::optional<std::string> hex_bytes(const std::vector<std::string>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (!val::hex(w)) return std::nullopt;
    // A word may hold several bytes: "7465" adds 0x74 and then 0x65.
    for (size_t k = 0; k < w.size(); k += 2)
      out.push_back(static_cast<char>(std::stoi(w.substr(k, 2), nullptr, 16)));
  }
  return out;
}

std::optional<long long> num(const std::vector<std::string>& w, size_t i, long long lo,
                             long long hi) {
  if (i >= w.size()) return std::nullopt;
  const std::string& s = w[i];
  if (s.starts_with("0x") && s.size() > 2 && val::chars_in(s.substr(2), "")) {
    long long v = 0;
    const char* end = s.data() + s.size();
    auto [at, ec] = std::from_chars(s.data() + 2, end, v, 16);
    if (ec == std::errc() && at == end && v >= lo && v <= hi) return v;
    return std::nullopt;
  }
  return val::number(s, lo, hi);
}

// One reply being built: its top-level attributes and, for a network, the
// attributes nested in its BSS attribute.
struct Reply {
  bool network = false;
  std::string top, nested;
};

void finish(std::vector<std::string>& out, Reply& r, int nest_type) {
  std::string msg = r.top;
  // The nested attributes can be wrapped only now, because the outer header needs their total
  // length.
  if (r.network) put_attr(msg, nest_type, r.nested);
  out.push_back(msg);
  r = Reply{};
}

// ---- live requests ----------------------------------------------------------

int collect(nl_msg* msg, void* arg) {
  auto* out = static_cast<std::vector<std::string>*>(arg);
  auto* gh = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(msg)));
  // The bytes are copied because libnl frees the message after the callback returns.
  out->emplace_back(reinterpret_cast<const char*>(genlmsg_attrdata(gh, 0)),
                    static_cast<size_t>(genlmsg_attrlen(gh, 0)));
  return NL_OK;
}

int finished(nl_msg*, void* arg) {
  *static_cast<int*>(arg) = 0;
  return NL_STOP;
}

// The kernel reports a negative errno here, which ends the receive loop and leaves the result
// empty.
int failed(sockaddr_nl*, nlmsgerr* err, void* arg) {
  *static_cast<int*>(arg) = err->error;
  return NL_STOP;
}

std::optional<std::vector<std::string>> live_dump(int command, std::string_view ifname) {
  unsigned index = ::if_nametoindex(std::string(ifname).c_str());
  if (index == 0) return std::nullopt;
  nl_sock* sk = nl_socket_alloc();
  if (sk == nullptr) return std::nullopt;
  std::optional<std::vector<std::string>> result;
  int family = -1;
  // If connecting or resolving fails, family stays negative, no message is allocated, and control
  // falls through to the clean-up below.
  if (genl_connect(sk) == 0) family = genl_ctrl_resolve(sk, "nl80211");
  nl_msg* msg = family >= 0 ? nlmsg_alloc() : nullptr;
  if (msg != nullptr &&
      genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, NLM_F_DUMP,
                  static_cast<uint8_t>(command), 0) != nullptr &&
      nla_put_u32(msg, NL80211_ATTR_IFINDEX, index) == 0) {
    std::vector<std::string> replies;
    // 1 means still waiting, 0 a completed dump and a negative value a kernel error. Replies are
    // handed over only at 0, so a dump cut short is never returned as if it were whole.
    int status = 1;
    nl_cb* cb = nl_cb_alloc(NL_CB_DEFAULT);
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, collect, &replies);
    nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, finished, &status);
    nl_cb_err(cb, NL_CB_CUSTOM, failed, &status);
    if (nl_send_auto(sk, msg) >= 0) {
      // A dump can arrive in several parts, so one receive call may not reach its end.
      while (status > 0)
        if (nl_recvmsgs(sk, cb) < 0) break;
      if (status == 0) result = std::move(replies);
    }
    nl_cb_put(cb);
  }
  // Sending does not take over the message, so it is freed here whether or not it went out.
  if (msg != nullptr) nlmsg_free(msg);
  nl_socket_free(sk);
  return result;
}

}  // namespace

std::vector<std::string> nl80211_encode_scan(std::string_view text) {
  std::vector<std::string> out;
  Reply r;
  bool open = false;
  for (std::string_view line : split_lines(text)) {
    auto w = foreach_words(line.substr(0, line.find('#')));
    if (w.empty()) continue;
    const std::string& k = w[0];
    if (k == "network" || k == "reply") {
      // A reply has no end marker: the next opening line closes it, and the last one is closed
      // after the loop. Closing also resets r, so nothing carries over.
      if (open) finish(out, r, NL80211_ATTR_BSS);
      open = true;
      r.network = k == "network";
      continue;
    }
    if (!open) continue;
    std::string& dst = r.network ? r.nested : r.top;
    if (k == "bssid" && w.size() == 2 && val::mac(w[1])) {
      std::string mac;
      // Steps of three pass over the colons: offsets 0, 3, 6, 9, 12 and 15 give the six bytes.
      for (size_t i = 0; i < 17; i += 3)
        mac.push_back(static_cast<char>(std::stoi(w[1].substr(i, 2), nullptr, 16)));
      put_attr(dst, NL80211_BSS_BSSID, mac);
    } else if (k == "freq") {
      if (auto v = num(w, 1, 0, 0xffffffffLL)) put_attr(dst, NL80211_BSS_FREQUENCY, raw(static_cast<uint32_t>(*v)));
    } else if (k == "beacon") {
      if (auto v = num(w, 1, 0, 0xffff)) put_attr(dst, NL80211_BSS_BEACON_INTERVAL, raw(static_cast<uint16_t>(*v)));
    } else if (k == "capability") {
      if (auto v = num(w, 1, 0, 0xffff)) put_attr(dst, NL80211_BSS_CAPABILITY, raw(static_cast<uint16_t>(*v)));
    } else if (k == "signal") {
      if (auto v = num(w, 1, -100000, 100000)) put_attr(dst, NL80211_BSS_SIGNAL_MBM, raw(static_cast<int32_t>(*v)));
    } else if (k == "ies" || k == "beacon_ies") {
      if (auto b = hex_bytes(w, 1))
        put_attr(dst, k == "ies" ? NL80211_BSS_INFORMATION_ELEMENTS : NL80211_BSS_BEACON_IES, *b);
    } else if (k == "attr") {
      // The limit keeps bit 15 clear, which netlink uses as the flag for nested attributes.
      auto t = num(w, 1, 0, 0x7fff);
      auto b = hex_bytes(w, 2);
      // With no hex words after the type, the attribute is still written, with an empty payload.
      if (t && b) put_attr(dst, static_cast<int>(*t), *b);
    }
  }
  if (open) finish(out, r, NL80211_ATTR_BSS);
  return out;
}

std::vector<std::string> nl80211_encode_survey(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view line : split_lines(text)) {
    auto w = foreach_words(line.substr(0, line.find('#')));
    if (w.empty()) continue;
    if (w[0] == "reply") {
      // This stands for a reply without any attributes; each channel line below makes a complete
      // reply of its own.
      out.emplace_back();
      continue;
    }
    if (w[0] != "channel") continue;
    auto freq = num(w, 1, 0, 0xffffffffLL);
    if (!freq) continue;
    std::string info;
    put_attr(info, NL80211_SURVEY_INFO_FREQUENCY, raw(static_cast<uint32_t>(*freq)));
    // Names and values come in pairs after the frequency, as in "channel 2412 noise -95 busy 20".
    // A last name without a value is ignored, and so is a pair with an unknown name.
    for (size_t i = 2; i + 1 < w.size(); i += 2) {
      if (w[i] == "noise") {
        if (auto v = num(w, i + 1, -128, 127))
          put_attr(info, NL80211_SURVEY_INFO_NOISE, raw(static_cast<int8_t>(*v)));
      } else if (w[i] == "active" || w[i] == "busy") {
        if (auto v = num(w, i + 1, 0, 0x7fffffffffffffffLL))
          put_attr(info, w[i] == "active" ? NL80211_SURVEY_INFO_TIME : NL80211_SURVEY_INFO_TIME_BUSY,
                   raw(static_cast<uint64_t>(*v)));
      }
    }
    std::string msg;
    put_attr(msg, NL80211_ATTR_SURVEY_INFO, info);
    out.push_back(msg);
  }
  return out;
}

std::optional<std::vector<std::string>> nl80211_dump(int command, std::string_view ifname) {
  if (!sys::sandboxed()) return live_dump(command, ifname);
  const bool scan = command == NL80211_CMD_GET_SCAN;
  sys::trace("nl80211", fmt::format("{} {}", scan ? "get_scan" : "get_survey", ifname));
  // The name becomes part of the fixture path, so it is checked first; the trace line above is
  // written even for a refused name.
  if (!val::ifname(ifname)) return std::nullopt;
  auto text = sys::read_file(fmt::format("/fixture/nl80211/{}.{}", ifname, scan ? "scan" : "survey"));
  // Without a fixture the request counts as made but unanswered: an empty list, not nullopt.
  if (!text) return std::vector<std::string>{};
  return scan ? nl80211_encode_scan(*text) : nl80211_encode_survey(*text);
}
