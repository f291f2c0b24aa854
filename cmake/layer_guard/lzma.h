// Code above platform/ reaches the system through platform/ only.
#error "lzma.h belongs to zip/: use the archive reader in zip/"
