// Code above platform/ reaches the system through platform/ only.
#error "curl/curl.h belongs to platform/: use its stand-in there"
