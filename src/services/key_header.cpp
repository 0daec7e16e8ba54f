// The key header's byte order: its numeric fields between big-endian on disk
// and host order in memory.
#include "services/key_header.h"

#include "services/environment.h"

namespace velm {

void ConvertKeyHeaderOrder(Environment* env, KeyHeader* header) {
  if (env->IsLittleEndian() != 1) return;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(header);
  for (int offset : kKeyHeaderNumericOffsets) env->ToBigEndian32(bytes + offset);
}

}  // namespace velm
