/* REL module linking: OSLink turns the offsets of a loaded module into addresses, puts it
   on the OS module list, zeroes its BSS and applies the relocations against the main
   program (module 0), itself and modules already linked. The port runs this very code on
   the module after moving it to its fixed address. */
#include "os/os.h"

/* Turns a loaded relocatable module into runnable code in place. OSLink adds the module's address
   to its stored offsets, then has relocate patch instructions and data from the relocation list of
   each import it can resolve. Linked modules form a doubly linked list whose head and tail sit in
   low memory, and find_module searches it by id, so a module must be linked before others can
   import from it. OSUnlink takes a module off that list and leaves the patched words as they are. */
#define R_PPC_NONE 0
#define R_PPC_ADDR32 1
#define R_PPC_ADDR24 2
#define R_PPC_ADDR16 3
#define R_PPC_ADDR16_LO 4
#define R_PPC_ADDR16_HI 5
#define R_PPC_ADDR16_HA 6
#define R_PPC_ADDR14 7
#define R_PPC_ADDR14_BRTAKEN 8
#define R_PPC_ADDR14_BRNTAKEN 9
#define R_PPC_REL24 10
#define R_PPC_REL14 11
#define R_DOLPHIN_NOP 201
#define R_DOLPHIN_SECTION 202
#define R_DOLPHIN_END 203

#define MODULE_HEAD (*(OSModuleInfo* volatile*)OS_MODULE_LIST_HEAD)
#define MODULE_TAIL (*(OSModuleInfo* volatile*)OS_MODULE_LIST_TAIL)

/* Valid only after OSLink has added the base, since the field holds a plain offset until then. */
static OSSectionInfo* sections_of(OSModuleInfo* module) {
  return (OSSectionInfo*)module->sectionInfoOffset;
}

static OSModuleInfo* find_module(u32 id) {
  OSModuleInfo* m;
  for (m = MODULE_HEAD; m; m = m->next)
    if (m->id == id) return m;
  return NULL;
}

/* Applies one relocation list of `module` whose targets lie in `target` (NULL: module 0,
   absolute addresses). */
static BOOL relocate(OSModuleInfo* module, OSModuleInfo* target, const OSRel* rel) {
  OSSectionInfo* sections = sections_of(module);
  u32 place = 0;
  for (;; ++rel) {
    u32 s, where;
    /* Offsets are steps from the previous record, so they must add up even for records that patch
       nothing. From 0x80500000, steps of 0x10 and 8 reach 0x80500010 and 0x80500018. */
    place += rel->offset;
    if (rel->type == R_DOLPHIN_END) return TRUE;
    if (rel->type == R_DOLPHIN_SECTION) {
      if (rel->section >= module->numSections) return FALSE;
      /* The section index here belongs to the module being patched, not to the target. Bit 0 is
         the executable flag and must be masked off the address. */
      place = OS_SECTIONINFO_OFFSET(sections[rel->section].offset);
      continue;
    }
    if (rel->type == R_DOLPHIN_NOP || rel->type == R_PPC_NONE) continue;
    s = rel->addend;
    if (target) {
      if (rel->section >= target->numSections) return FALSE;
      s += OS_SECTIONINFO_OFFSET(sections_of(target)[rel->section].offset);
    }
    where = place;
    switch (rel->type) {
      case R_PPC_ADDR32:
        *(u32*)where = s;
        break;
      /* The mask keeps the opcode and the two low flag bits of the branch. */
      case R_PPC_ADDR24:
        *(u32*)where = (*(u32*)where & ~0x03FFFFFCu) | (s & 0x03FFFFFCu);
        break;
      case R_PPC_ADDR16:
      case R_PPC_ADDR16_LO:
        *(u16*)where = (u16)s;
        break;
      case R_PPC_ADDR16_HI:
        *(u16*)where = (u16)(s >> 16);
        break;
      /* The low half is sign-extended when the processor adds it, so the high half rounds up to
         make up for it. For 0x80018000 the low half counts as -0x8000 and this stores 0x8002. */
      case R_PPC_ADDR16_HA:
        *(u16*)where = (u16)((s + 0x8000u) >> 16);
        break;
      case R_PPC_ADDR14:
      case R_PPC_ADDR14_BRTAKEN:
      case R_PPC_ADDR14_BRNTAKEN:
        *(u32*)where = (*(u32*)where & ~0x0000FFFCu) | (s & 0x0000FFFCu);
        break;
      /* Relative to the patched instruction itself: from 0x80500100 to 0x80500080 the field
         becomes 0x03FFFF80, which is -0x80 in 26 bits. */
      case R_PPC_REL24:
        *(u32*)where = (*(u32*)where & ~0x03FFFFFCu) | ((s - where) & 0x03FFFFFCu);
        break;
      case R_PPC_REL14:
        *(u32*)where = (*(u32*)where & ~0x0000FFFCu) | ((s - where) & 0x0000FFFCu);
        break;
      default:
        return FALSE;
    }
  }
}

BOOL OSLink(OSModuleInfo* module, void* bss) {
  OSModuleHeader* header = (OSModuleHeader*)module;
  u32 base = (u32)module;
  OSSectionInfo* sections;
  OSImportInfo* imports;
  u32 i, count;

  /* Checked before anything is written, so a refusal here leaves the module and the list
     unchanged. */
  if (module->version >= 2) {
    if (header->align && base % header->align) return FALSE;
    if (header->bssAlign && (u32)bss % header->bssAlign) return FALSE;
  }
  module->next = NULL;
  module->prev = MODULE_TAIL;
  if (MODULE_TAIL) MODULE_TAIL->next = module;
  else MODULE_HEAD = module;
  MODULE_TAIL = module;

  module->sectionInfoOffset += base;
  if (module->nameOffset) module->nameOffset += base;
  header->relOffset += base;
  header->impOffset += base;

  sections = sections_of(module);
  for (i = 0; i < module->numSections; ++i) {
    if (sections[i].offset) {
      sections[i].offset += base;
    } else if (sections[i].size) {
      u8* p = (u8*)bss;
      u32 n;
      /* The caller's block must hold at least this section's size. */
      sections[i].offset = (u32)bss;
      header->bssSection = (u8)i;
      for (n = 0; n < sections[i].size; ++n) p[n] = 0;
    }
  }
  imports = (OSImportInfo*)header->impOffset;
  count = header->impSize / sizeof(OSImportInfo);
  for (i = 0; i < count; ++i) imports[i].offset += base;

  /* The entry fields are offsets within their sections, so this must follow the section fix-up.
     Section 0 means there is no such function. */
  if (header->prologSection) header->prolog += OS_SECTIONINFO_OFFSET(sections[header->prologSection].offset);
  if (header->epilogSection) header->epilog += OS_SECTIONINFO_OFFSET(sections[header->epilogSection].offset);
  if (header->unresolvedSection)
    header->unresolved += OS_SECTIONINFO_OFFSET(sections[header->unresolvedSection].offset);

  for (i = 0; i < count; ++i) {
    OSModuleInfo* target = NULL;
    if (imports[i].id == module->id) target = module;
    else if (imports[i].id != 0 && !(target = find_module(imports[i].id))) continue;
    if (!relocate(module, target, (const OSRel*)imports[i].offset)) return FALSE;
  }
  return TRUE;
}

BOOL OSUnlink(OSModuleInfo* module) {
  OSModuleInfo* m;
  for (m = MODULE_HEAD; m && m != module; m = m->next) {
  }
  if (!m) return FALSE;
  if (module->next) module->next->prev = module->prev;
  else MODULE_TAIL = module->prev;
  if (module->prev) module->prev->next = module->next;
  else MODULE_HEAD = module->next;
  module->next = module->prev = NULL;
  return TRUE;
}
