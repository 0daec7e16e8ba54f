// The text before the recipient block of any body, against a plain search,
// and a body built around any text cut back to that text.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../fuzz_support.h"
#include "../fuzz_target.h"
#include "formats/recipient_block.h"

VELM_FUZZ_TARGET(cut_recipient_block) {
  static const std::string kMarker = "#DESTBEGIN#";
  velm::Environment env;
  env.Init(0);

  uint8_t* cut = reinterpret_cast<uint8_t*>(&env);
  int32_t cutLength = -1;
  VELM_FUZZ_CHECK(
      velm::CutRecipientBlock(&env, data, static_cast<int32_t>(size), &cut, &cutLength) == VELM_OK);
  const uint8_t* hit = std::search(data, data + size, kMarker.begin(), kMarker.end());
  VELM_FUZZ_CHECK(cut != nullptr && cutLength == hit - data);
  VELM_FUZZ_CHECK(cutLength == 0 ||
                  std::memcmp(cut, data, static_cast<std::size_t>(cutLength)) == 0);
  env.DisposePtr(&cut, 0);

  // The input split into a text and three lists: the body cuts back to the
  // text when the text holds no marker.
  std::size_t a = size / 2, b = a + (size - a) / 3, c = b + (size - b) / 2;
  std::string text(data, data + a);
  auto list = [&](std::size_t from, std::size_t to) {
    std::string l(data + from, data + to);
    l.erase(std::remove(l.begin(), l.end(), '\0'), l.end());
    return l;
  };
  std::string to = list(a, b), cc = list(b, c), bcc = list(c, size);
  uint8_t* body = nullptr;
  int32_t bodyLength = -1;
  VELM_FUZZ_CHECK(velm::AddRecipientBlock(&env, reinterpret_cast<const uint8_t*>(text.data()),
                                          static_cast<int32_t>(text.size()), &body, &bodyLength,
                                          to.c_str(), cc.c_str(), bcc.c_str()) == VELM_OK);
  VELM_FUZZ_CHECK(static_cast<std::size_t>(bodyLength) ==
                  text.size() + 22 + to.size() + cc.size() + bcc.size());
  std::string expectedBody = text + kMarker + to + "," + cc + "," + bcc + "#DESTEND#";
  VELM_FUZZ_CHECK(std::string(body, body + bodyLength) == expectedBody);
  VELM_FUZZ_CHECK(velm::CutRecipientBlock(&env, body, bodyLength, &cut, &cutLength) == VELM_OK);
  // The first marker may begin in the text, also where the text's end and
  // the block's own marker together spell one.
  VELM_FUZZ_CHECK_EQ(cutLength, expectedBody.find(kMarker));
  env.DisposePtr(&cut, 0);
  env.DisposePtr(&body, 0);
}
