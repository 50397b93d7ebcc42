/* A QEMU TCG plugin: counts the guest instructions executed inside one
 * address range and writes the count to a file when QEMU ends.
 *
 *   -plugin insn_count.so,out=FILE,low=ADDR,high=ADDR   a fixed range
 *   -plugin insn_count.so,out=FILE,pe=APP.efi           the range where the
 *        firmware loaded the PE image APP.efi, found when code starting with
 *        the image's entry-point instructions (8 bytes or more) is first
 *        translated at the entry point's offset within a page
 *
 * Each translated block inside the range gets an inline add of its length, so
 * the count is exact and costs one add per block executed. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qemu-plugin.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

static uint64_t count;
static uint64_t low, high; /* [low, high) once known */
static int found;
static char out_path[4096];

/* The PE image: its size once loaded and the bytes at its entry point. */
enum { SIGNATURE_BYTES = 24 };
static uint8_t signature[SIGNATURE_BYTES];
static uint32_t entry_rva, image_size;

static uint32_t le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
static uint16_t le16(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

static int read_pe(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return -1;
  static uint8_t buf[8 << 20];
  size_t n = fread(buf, 1, sizeof(buf), f);
  fclose(f);
  if (n < 0x40) return -1;
  uint32_t pe = le32(buf + 0x3C);
  if (pe + 24 + 96 > n || memcmp(buf + pe, "PE\0\0", 4) != 0) return -1;
  const uint8_t *coff = buf + pe + 4, *opt = coff + 20;
  uint16_t sections = le16(coff + 2), opt_size = le16(coff + 16);
  entry_rva = le32(opt + 16) & ~1u; /* a Thumb entry has bit 0 set */
  image_size = le32(opt + 56);
  const uint8_t *sec = opt + opt_size;
  for (uint16_t i = 0; i < sections; i++, sec += 40) {
    uint32_t va = le32(sec + 12), vsize = le32(sec + 8), raw = le32(sec + 20);
    if (entry_rva >= va && entry_rva + SIGNATURE_BYTES <= va + vsize && raw + (entry_rva - va) + SIGNATURE_BYTES <= n) {
      memcpy(signature, buf + raw + (entry_rva - va), SIGNATURE_BYTES);
      return 0;
    }
  }
  return -1;
}

/* Whether the block starts with the entry point's bytes (a block may end at
 * a branch before all of them) at an address the loader's page alignment
 * allows. */
static int starts_like_entry(struct qemu_plugin_tb *tb) {
  if ((qemu_plugin_tb_vaddr(tb) & 0xFFF) != (entry_rva & 0xFFF)) return 0;
  size_t have = 0, n = qemu_plugin_tb_n_insns(tb);
  for (size_t i = 0; i < n && have < SIGNATURE_BYTES; i++) {
    struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
    size_t size = qemu_plugin_insn_size(insn);
    if (size > SIGNATURE_BYTES - have) size = SIGNATURE_BYTES - have;
    if (memcmp(qemu_plugin_insn_data(insn), signature + have, size) != 0) return 0;
    have += size;
  }
  return have >= 8;
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
  uint64_t pc = qemu_plugin_tb_vaddr(tb);
  if (!found && starts_like_entry(tb)) {
    low = pc - entry_rva;
    high = low + image_size;
    found = 1;
  }
  if (found && pc >= low && pc < high) {
    qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &count, qemu_plugin_tb_n_insns(tb));
  }
}

static void at_end(qemu_plugin_id_t id, void *data) {
  FILE *f = fopen(out_path, "w");
  if (!f) return;
  if (found) fprintf(f, "instructions %llu\nrange 0x%llx 0x%llx\n", (unsigned long long)count, (unsigned long long)low,
                     (unsigned long long)high);
  else fprintf(f, "range not found\n");
  fclose(f);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv) {
  int have_range = 0;
  for (int i = 0; i < argc; i++) {
    const char *a = argv[i];
    if (strncmp(a, "out=", 4) == 0) snprintf(out_path, sizeof(out_path), "%s", a + 4);
    else if (strncmp(a, "low=", 4) == 0) low = strtoull(a + 4, NULL, 0), have_range |= 1;
    else if (strncmp(a, "high=", 5) == 0) high = strtoull(a + 5, NULL, 0), have_range |= 2;
    else if (strncmp(a, "pe=", 3) == 0) {
      if (read_pe(a + 3) != 0) {
        fprintf(stderr, "insn_count: %s is not a PE image with its entry point in a section\n", a + 3);
        return -1;
      }
    } else {
      fprintf(stderr, "insn_count: unknown argument %s\n", a);
      return -1;
    }
  }
  if (out_path[0] == 0 || (have_range != 0 && have_range != 3) || (have_range == 0 && image_size == 0)) {
    fprintf(stderr, "insn_count: give out=FILE and either low=ADDR,high=ADDR or pe=APP.efi\n");
    return -1;
  }
  found = have_range == 3;
  qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
  qemu_plugin_register_atexit_cb(id, at_end, NULL);
  return 0;
}
