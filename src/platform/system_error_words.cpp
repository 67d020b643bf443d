/*
 * Maps an errno value to a Chinese sentence for the seller, grouping codes that call for the same
 * remedy, and to the system's own message for the log.
 */
#include "platform/system_error_words.h"

#include <cerrno>
#include <system_error>

namespace marlowen {

std::string SystemErrorWords(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return "没有权限，请换一个文件夹，或检查文件和文件夹的权限";
    case ENOSPC:
#ifdef EDQUOT
    // Not every platform defines EDQUOT, hence the guard; a used-up quota gets the same words as a
    // full disk.
    case EDQUOT:
#endif
      return "磁盘已满，请腾出空间后再试";
    case EROFS: return "磁盘是只读的，请换一个文件夹";
    case ENOENT:
    case ENOTDIR: return "文件夹不存在或已被移走，请重新选择位置";
    case EBUSY:
    case ETXTBSY: return "文件正被别的程序使用，请关掉那个程序后再试";
    case ENAMETOOLONG: return "文件名或路径太长，请换一个短一些的名字";
    case EFBIG: return "文件超过了这个磁盘允许的大小，请换一个磁盘";
    case EIO: return "读写磁盘时出错，请检查磁盘";
    case ENOMEM: return "内存不足，请关掉别的程序后再试";
    case EMFILE:
    case ENFILE: return "打开的文件太多，请关掉别的程序后再试";
    case EISDIR: return "这个名字是一个文件夹，请换一个名字";
    default: return "系统拒绝了这次读写，请换一个位置后再试";
  }
}

std::string SystemErrorDetail(int error) {
  return std::generic_category().message(error) + " (errno " + std::to_string(error) + ")";
}

}  // namespace marlowen
