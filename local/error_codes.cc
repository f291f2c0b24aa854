#include "local/error_codes.h"

#include <netdb.h>

#include <cerrno>

namespace local {

int32_t PageErrorCode(int code) {
  switch (code) {
    case 0: return 0;
    // Sockets (WSAE...).
    case EINTR: return 10004;
    case EWOULDBLOCK: return 10035;  // a connect still pending, a read with nothing yet
    case EINPROGRESS: return 10035;
    case EALREADY: return 10037;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case EAFNOSUPPORT: return 10047;     // an IPv6 address where the system has no IPv6
    case EPROTONOSUPPORT: return 10043;
    case EPROTO: return 13;              // a peer that answered otherwise than asked
    case ENOPROTOOPT: return 10042;
    // Host names (WSAHOST_NOT_FOUND ...).
    case EAI_NONAME: return 11001;
#ifdef EAI_NODATA
    case EAI_NODATA: return 11004;
#endif
    case EAI_AGAIN: return 11002;
    case EAI_FAIL: return 11003;
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return 11004;  // the name has no address of the family asked
#endif
    case EAI_FAMILY: return 10047;
    case EAI_SOCKTYPE: return 10044;
    case EAI_SERVICE: return 10109;
    case EAI_MEMORY: return 8;
    case EAI_BADFLAGS: return 10022;
    // Files and the system (ERROR_...).
    case ENOENT: return 2;    // file not found
    case ENOTDIR: return 3;   // path not found
    case EMFILE:
    case ENFILE: return 4;    // too many open files
    case EACCES:
    case EPERM:
    case EISDIR: return 5;    // access denied
    case EBADF: return 6;     // invalid handle
    case ENOMEM: return 8;    // not enough memory
    case EBADMSG: return 13;  // invalid data (a damaged archive)
    case EXDEV: return 17;    // not same device
    case EROFS: return 19;    // write protected
    case ETXTBSY: return 32;  // sharing violation
    case ENOTSUP: return 50;  // not supported
    case EINVAL: return 87;   // invalid parameter
    case ENOSPC:
    case EDQUOT: return 112;  // disk full
    case ENOTEMPTY: return 145;
    case EBUSY: return 170;
    case EEXIST: return 183;  // already exists
    case ENOEXEC: return 193;  // not a valid program
    case ENAMETOOLONG: return 206;
    case EFBIG: return 223;   // file too large
    case EIO: return 1117;    // I/O device error
    case ECANCELED: return 1223;  // the user cancelled (elevation refused)
    case ELOOP: return 1921;  // the name cannot be resolved (too many links)
  }
  return code < 0 ? kUnmappedResolverBase - code : kUnmappedErrnoBase + code;
}

}  // namespace local
