#include "vexa-model/src/collect_error.hpp"

namespace vexa::model {

std::string CollectError::fmt() const {
  switch (kind_) {
    case CollectErrorKind::kReadOnly: return "现阶段为只读模式，禁止向设备写入点位值（D02）";
    case CollectErrorKind::kConfig: return "驱动配置无效：" + message_;
    case CollectErrorKind::kComm: return "通讯断开或超时：" + message_;
    case CollectErrorKind::kProtocol: return "协议解析失败：" + message_;
  }
  return message_;
}

core::Error CollectError::to_error() const {
  switch (kind_) {
    case CollectErrorKind::kReadOnly: return core::Error(fmt(), core::ErrorKind::kForbidden);
    case CollectErrorKind::kConfig: return core::Error(fmt(), core::ErrorKind::kInvalid);
    case CollectErrorKind::kComm:
    case CollectErrorKind::kProtocol: break;
  }
  return core::Error(fmt(), core::ErrorKind::kPeer);
}

}  // namespace vexa::model
