#include "payload/pe_image.h"

namespace zrk::payload {
namespace {

// Offsets of the PE/COFF format: the DOS header's pointer to the PE signature, the optional
// header after the 20-byte file header, and the security entry (the fifth data directory).
constexpr std::uint64_t kPeOffsetField = 0x3c;
constexpr std::uint64_t kFileHeaderSize = 20;
constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::uint64_t kSecurityDirectory = 4;

std::uint64_t le(std::string_view bytes, std::uint64_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width; i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
  return v;
}

}  // namespace

base::Result<std::optional<CertificateTable>> certificateTable(std::string_view head,
                                                               std::uint64_t fileSize) {
  if (head.size() < kPeOffsetField + 4 || head.substr(0, 2) != "MZ") return std::nullopt;
  const std::uint64_t pe = le(head, kPeOffsetField, 4);
  const std::uint64_t optional = pe + 4 + kFileHeaderSize;
  if (pe > head.size() || head.size() - pe < 4 || head.substr(pe, 4) != std::string_view("PE\0\0", 4)) {
    return std::nullopt;
  }
  if (head.size() < optional + 2) return base::failf("die PE-Kopfdaten sind unvollständig");
  const auto magic = static_cast<std::uint16_t>(le(head, optional, 2));
  if (magic != kPe32Magic && magic != kPe32PlusMagic) {
    return base::failf("der optionale PE-Kopf hat die unbekannte Art {:#x}", magic);
  }
  // NumberOfRvaAndSizes, then the data directories of 8 bytes each.
  const std::uint64_t countField = optional + (magic == kPe32PlusMagic ? 108 : 92);
  const std::uint64_t entry = countField + 4 + kSecurityDirectory * 8;
  if (head.size() < countField + 4) return base::failf("die PE-Kopfdaten sind unvollständig");
  if (le(head, countField, 4) <= kSecurityDirectory) return std::nullopt;
  if (head.size() < entry + 8) return base::failf("die PE-Kopfdaten sind unvollständig");
  // The security entry holds a file offset, not an address in memory.
  const CertificateTable table{le(head, entry, 4), le(head, entry + 4, 4)};
  if (table.offset == 0 && table.size == 0) return std::nullopt;
  if (table.offset > fileSize || fileSize - table.offset != table.size) {
    return base::failf("die Zertifikatstabelle ({} Bytes ab {}) schließt die Datei ({} Bytes) nicht ab",
                       table.size, table.offset, fileSize);
  }
  return table;
}

}  // namespace zrk::payload
