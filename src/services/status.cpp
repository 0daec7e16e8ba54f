// Name and message lookup over the status list of the public header.
#include "services/status.h"

namespace velm {

namespace {
struct StatusRow {
  Status code;
  const char* name;
  const char* message;
};

#define VELM_STATUS_ROW(code, name, message) {code, #name, message},
constexpr StatusRow kRows[] = {VELM_STATUS_LIST(VELM_STATUS_ROW)};
#undef VELM_STATUS_ROW

const StatusRow* Find(Status code) noexcept {
  for (const StatusRow& row : kRows)
    if (row.code == code) return &row;
  return nullptr;
}
}  // namespace

const char* StatusName(Status code) noexcept {
  const StatusRow* row = Find(code);
  return row ? row->name : nullptr;
}

const char* StatusMessage(Status code) noexcept {
  const StatusRow* row = Find(code);
  return row ? row->message : nullptr;
}

}  // namespace velm
