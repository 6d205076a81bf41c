# Where the build puts the test title's artefacts, and the targets that make them. Any folder
# may include(title_paths) to use these before testtitle/ itself is configured (tools/ is
# configured first); the targets can be named in add_dependencies from anywhere.
# Cache entries, so that every scope sees them whichever folder included this first.
set(ZARN_TITLE_DIR ${CMAKE_BINARY_DIR}/testtitle CACHE INTERNAL "title build folder")
set(ZARN_TITLE_ELF ${ZARN_TITLE_DIR}/main.elf CACHE INTERNAL "title executable with symbols")
set(ZARN_TITLE_DOL ${ZARN_TITLE_DIR}/main.dol CACHE INTERNAL "title main.dol")
set(ZARN_TITLE_REL_NAMES relmod relasm CACHE INTERNAL "title REL module names, by id from 1")
set(ZARN_TITLE_RELS ${ZARN_TITLE_DIR}/relmod.rel ${ZARN_TITLE_DIR}/relasm.rel
    CACHE INTERNAL "title REL files, by id from 1")
set(ZARN_TITLE_REL_OBJECTS ${ZARN_TITLE_DIR}/relmod.o ${ZARN_TITLE_DIR}/relasm.o
    CACHE INTERNAL "relocatable ELF of each REL, by id from 1")
set(ZARN_TITLE_ISO ${ZARN_TITLE_DIR}/ztte01.iso CACHE INTERNAL "title disc image")
set(ZARN_TITLE_EXTRACTED ${ZARN_TITLE_DIR}/extracted CACHE INTERNAL
    "title disc written as an extracted folder: disc/sys, disc/files and manifest.json")
set(ZARN_TITLE_GAME_TOML ${CMAKE_SOURCE_DIR}/testtitle/game.toml CACHE INTERNAL "title game.toml")
set(ZARN_TITLE_KERNELS_EXPECTED ${ZARN_TITLE_DIR}/kernels_expected.txt CACHE INTERNAL
    "kernel result lines from qemu-ppc, the expected output of the translated title")
set(ZARN_TITLE_PAIRED_EXPECTED ${CMAKE_SOURCE_DIR}/testtitle/main/paired_expected.txt CACHE INTERNAL
    "the title's \"paired N BITS\" lines (paired-single results, exact by construction)")
set(ZARN_TITLE_GAME_ID ZTTE01 CACHE INTERNAL "title game ID")
# Targets: testtitle_dol (main.elf, main.dol), testtitle_rels, testtitle_iso,
# testtitle_expected; testtitle builds them all.
