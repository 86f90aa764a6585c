#include "vexa-collect/src/snapshot.hpp"

#include "vexa-core/src/json_codec.hpp"
#include "vexa-core/src/json_document.hpp"

namespace vexa::collect {
namespace {

namespace json = core::json;
using json::field;
using json::Record;

constexpr std::size_t kInitialCapacity = 128;

}  // namespace

const json::RecordOf<FrameComm>& json_record(std::type_identity<FrameComm>) {
  static const auto r = Record::of<FrameComm>("FrameComm", {
                                                               field<&FrameComm::mode>("mode"),
                                                               field<&FrameComm::label>("label"),
                                                               field<&FrameComm::online>("online"),
                                                               field<&FrameComm::detail>("detail"),
                                                               field<&FrameComm::bound_count>("bound_count"),
                                                               field<&FrameComm::bad_count>("bad_count"),
                                                           });
  return r;
}

const json::RecordOf<FramePoint>& json_record(std::type_identity<FramePoint>) {
  static const auto r = Record::of<FramePoint>("FramePoint", {
                                                                 field<&FramePoint::id>("id"),
                                                                 field<&FramePoint::label>("label"),
                                                                 field<&FramePoint::value>("value").null_when_absent(),
                                                                 field<&FramePoint::unit>("unit"),
                                                                 field<&FramePoint::sp>("sp"),
                                                                 field<&FramePoint::lo>("lo"),
                                                                 field<&FramePoint::hi>("hi"),
                                                                 field<&FramePoint::delta>("delta"),
                                                                 field<&FramePoint::tag>("tag"),
                                                                 field<&FramePoint::source>("source"),
                                                                 field<&FramePoint::quality>("quality"),
                                                                 field<&FramePoint::access>("access"),
                                                                 field<&FramePoint::updated_at>("updated_at"),
                                                                 field<&FramePoint::alarm>("alarm").null_when_absent(),
                                                             });
  return r;
}

const json::RecordOf<FrameUnit>& json_record(std::type_identity<FrameUnit>) {
  static const auto r = Record::of<FrameUnit>("FrameUnit", {
                                                               field<&FrameUnit::id>("id"),
                                                               field<&FrameUnit::status>("status"),
                                                               field<&FrameUnit::has_alarm>("has_alarm"),
                                                               field<&FrameUnit::phase>("phase"),
                                                               field<&FrameUnit::verdict>("verdict"),
                                                           });
  return r;
}

const json::RecordOf<FrameAlarm>& json_record(std::type_identity<FrameAlarm>) {
  static const auto r = Record::of<FrameAlarm>("FrameAlarm", {
                                                                 field<&FrameAlarm::point_id>("point_id"),
                                                                 field<&FrameAlarm::owner_id>("owner_id"),
                                                                 field<&FrameAlarm::owner_name>("owner_name"),
                                                                 field<&FrameAlarm::label>("label"),
                                                                 field<&FrameAlarm::value>("value"),
                                                                 field<&FrameAlarm::unit>("unit"),
                                                                 field<&FrameAlarm::limit>("limit"),
                                                                 field<&FrameAlarm::level>("level"),
                                                                 field<&FrameAlarm::text>("text"),
                                                             });
  return r;
}

const json::RecordOf<FrameTrendSample>& json_record(std::type_identity<FrameTrendSample>) {
  static const auto r = Record::of<FrameTrendSample>("FrameTrendSample", {
                                                                             field<&FrameTrendSample::t>("t"),
                                                                             field<&FrameTrendSample::v>("v"),
                                                                         });
  return r;
}

const json::RecordOf<ScreenSnapshot>& json_record(std::type_identity<ScreenSnapshot>) {
  static const auto r = Record::of<ScreenSnapshot>("ScreenSnapshot", {
                                                                         field<&ScreenSnapshot::timestamp>("timestamp"),
                                                                         field<&ScreenSnapshot::tick>("tick"),
                                                                         field<&ScreenSnapshot::comm>("comm"),
                                                                         field<&ScreenSnapshot::points>("points"),
                                                                         field<&ScreenSnapshot::units>("units"),
                                                                         field<&ScreenSnapshot::alarms>("alarms"),
                                                                         field<&ScreenSnapshot::trends>("trends"),
                                                                     });
  return r;
}

void ScreenSnapshot::serialize(std::string& body) const {
  body.reserve(body.size() + kInitialCapacity);
  json::TextWriter w(body, json::Layout::kCompact, core::NumberForm::kApi);
  json::Codec<ScreenSnapshot>::write(w, *this);
}

std::string ScreenSnapshot::write_json_text() const {
  std::string out;
  serialize(out);
  return out;
}

void serialize_quality_value_field(json::Object& object, model::Quality quality) {
  object.insert_or_assign("quality", json::Value(model::kQualityWords[static_cast<std::size_t>(quality)]));
}

}  // namespace vexa::collect
