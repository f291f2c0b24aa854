// Code above platform/ reaches the system through platform/ only.
#error "zstd.h belongs to zip/: use the archive reader in zip/"
