// Code above platform/ reaches the system through platform/ only.
#error "zlib.h belongs to platform/ and zip/: use the archive reader in zip/"
