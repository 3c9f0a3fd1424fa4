// A record read straight from the parser's events, without a node tree, by the rules and
// in the words of the tree reader (json/record.h): the same bytes give the same record or
// the same refusal. A value that no field takes is passed over with a depth count, so
// skipping costs no memory however deep it nests; nesting past `kJsonNestingLimit` is
// refused wherever it is. Only the frames of the record's own layout are held.
//
// Values that are no record, list, map or optional of those are read from a node of the
// one scalar at hand, by `read_value`; such a type must refuse every array and object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/result.h"
#include "json/json_node.h"
#include "json/record.h"

namespace hd {
namespace record_events {

struct Frame;

// Where the next value goes: `ops` reads it into `target`; no `ops` passes it over.
struct Slot {
  const struct SlotOps* ops = nullptr;
  void* target = nullptr;
};

struct SlotOps {
  Status (*scalar)(void* target, const JsonNode& value);
  // An array or object starts at the slot: fills in the frame that reads it, or refuses.
  Status (*open)(void* target, bool object, Frame& frame);
};

struct FrameOps {
  Status (*key)(Frame& frame, std::string& key);  // objects: sets `slot`
  Status (*item)(Frame& frame);                   // arrays: sets `slot`
  Status (*close)(Frame& frame);
};

struct Frame {
  const FrameOps* ops = nullptr;
  void* target = nullptr;
  Slot slot;
  std::uint64_t seen = 0;  // an object record's fields given so far, by bit
  std::size_t items = 0;   // an array's values begun so far
};

template <class T>
const SlotOps* slot_ops();

template <class T>
constexpr bool is_container() {
  if constexpr (json_detail::is_optional<T>::value) {
    return is_container<typename T::value_type>();
  } else {
    return json_detail::is_record<T>::value || json_detail::is_vector<T>::value ||
           json_detail::is_map<T>::value;
  }
}

// A scalar anywhere, and an array or object where it is refused: the tree reader's
// verdict on a node of it (an empty array or object stands for any).
template <class T>
Status read_scalar(void* target, const JsonNode& value) {
  return read_value(value, *static_cast<T*>(target));
}

template <class T>
Status refuse_container(void* target, bool object) {
  return read_value(object ? JsonNode::object() : JsonNode::array(), *static_cast<T*>(target));
}

// The frame `ops` over `target`, when the container that starts is of the kind `C` is
// written as (an object or not); else the tree reader's refusal.
template <class C>
Status open_frame(const FrameOps& ops, bool as_object, void* target, bool object, Frame& frame) {
  if (object != as_object) return refuse_container<C>(target, object);
  frame.ops = &ops;
  frame.target = target;
  return {};
}

template <class R>
struct RecordOps {
  static constexpr std::size_t count = json_detail::field_count<R>;
  static_assert(count <= 64, "a record's fields are noted in 64 bits");

  template <std::size_t I>
  static Slot field_slot(R& out) {
    constexpr const auto& f = std::get<I>(RecordTraits<R>::fields);
    using M = std::decay_t<decltype(out.*(f.member))>;
    return Slot{slot_ops<M>(), &(out.*(f.member))};
  }

  template <std::size_t... I>
  static Status pick(Frame& frame, std::string_view key, std::index_sequence<I...>) {
    R& out = *static_cast<R*>(frame.target);
    Status status;
    bool matched =
        ((key == std::get<I>(RecordTraits<R>::fields).key
              ? ((frame.seen & (std::uint64_t{1} << I)) != 0
                     ? (status = Error(std::string("duplicate field `") +
                                       std::get<I>(RecordTraits<R>::fields).key + "`"),
                        true)
                     : (frame.seen |= std::uint64_t{1} << I, frame.slot = field_slot<I>(out), true))
              : false) ||
         ...);
    // A key of no field is passed over with its value.
    if (!matched) frame.slot = Slot{};
    return status;
  }

  template <std::size_t... I>
  static Slot at(R& out, std::size_t position, std::index_sequence<I...>) {
    Slot slot;
    ((position == I ? (slot = field_slot<I>(out), 0) : 0), ...);
    return slot;
  }

  static Status key(Frame& frame, std::string& key) {
    return pick(frame, key, std::make_index_sequence<count>{});
  }
  static Status item(Frame& frame) {
    // Values past the last field are counted for the message, and passed over.
    frame.slot = frame.items < count ? at(*static_cast<R*>(frame.target), frame.items,
                                          std::make_index_sequence<count>{})
                                     : Slot{};
    ++frame.items;
    return {};
  }
  static Status close_object(Frame& frame) {
    bool seen[count == 0 ? 1 : count] = {};
    for (std::size_t i = 0; i < count; ++i) seen[i] = (frame.seen >> i) & 1;
    return json_detail::missing_field<R>(seen);
  }
  static Status close_array(Frame& frame) {
    if (!json_detail::length_fits<R>(frame.items)) {
      return json_detail::invalid_length<R>(frame.items);
    }
    return {};
  }

  static constexpr FrameOps object_ops{&key, nullptr, &close_object};
  static constexpr FrameOps array_ops{nullptr, &item, &close_array};

  static Status open(void* target, bool object, Frame& frame) {
    if (json_detail::is_tuple<R>::value)
      return open_frame<R>(array_ops, false, target, object, frame);
    return open_frame<R>(object ? object_ops : array_ops, object, target, object, frame);
  }
};

template <class V>
struct VectorOps {
  using Item = typename V::value_type;
  static Status item(Frame& frame) {
    auto& items = *static_cast<V*>(frame.target);
    items.emplace_back();
    frame.slot = Slot{slot_ops<Item>(), &items.back()};
    return {};
  }
  static Status close(Frame&) { return {}; }
  static constexpr FrameOps ops{nullptr, &item, &close};
  static Status open(void* target, bool object, Frame& frame) {
    return open_frame<V>(ops, false, target, object, frame);
  }
};

template <class M>
struct MapOps {
  using Entry = typename M::mapped_type;
  static Status key(Frame& frame, std::string& key) {
    // The later of two entries for one key counts.
    auto placed = static_cast<M*>(frame.target)->insert_or_assign(std::move(key), Entry{});
    frame.slot = Slot{slot_ops<Entry>(), &placed.first->second};
    return {};
  }
  static Status close(Frame&) { return {}; }
  static constexpr FrameOps ops{&key, nullptr, &close};
  static Status open(void* target, bool object, Frame& frame) {
    return open_frame<M>(ops, true, target, object, frame);
  }
};

template <class O>
struct OptionalOps {
  using Inner = typename O::value_type;
  static Status open(void* target, bool object, Frame& frame) {
    auto& value = *static_cast<O*>(target);
    value.emplace();
    return slot_ops<Inner>()->open(&*value, object, frame);
  }
};

template <class T>
const SlotOps* slot_ops() {
  if constexpr (!is_container<T>()) {
    static constexpr SlotOps ops{&read_scalar<T>, [](void* target, bool object, Frame&) {
                                   return refuse_container<T>(target, object);
                                 }};
    return &ops;
  } else if constexpr (json_detail::is_optional<T>::value) {
    static constexpr SlotOps ops{&read_scalar<T>, &OptionalOps<T>::open};
    return &ops;
  } else if constexpr (json_detail::is_vector<T>::value) {
    static constexpr SlotOps ops{&read_scalar<T>, &VectorOps<T>::open};
    return &ops;
  } else if constexpr (json_detail::is_map<T>::value) {
    static constexpr SlotOps ops{&read_scalar<T>, &MapOps<T>::open};
    return &ops;
  } else {
    static constexpr SlotOps ops{&read_scalar<T>, &RecordOps<T>::open};
    return &ops;
  }
}

// The parser's event handler.
class Reader {
 public:
  explicit Reader(Slot root) : root_(root) { frames_.reserve(16); }

  bool null() { return scalar(JsonNode()); }
  bool boolean(bool value) { return scalar(JsonNode::boolean(value)); }
  bool number_integer(std::int64_t value) { return scalar(JsonNode::integer(value)); }
  bool number_unsigned(std::uint64_t value) { return scalar(JsonNode::unsigned_integer(value)); }
  bool number_float(double value, const std::string& text) {
    return scalar(JsonNode::floating(value, text));
  }
  bool string(std::string& value) { return scalar(JsonNode::string(std::move(value))); }
  bool binary(nlohmann::json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool key(std::string& name) {
    if (passing()) return true;
    Frame& top = frames_.back();
    note(top.ops->key(top, name));
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    message_ = error.what();
    return false;
  }

  // The outcome once the parser is done (`parsed`: it reached the end without a fault).
  Status outcome(bool parsed) {
    if (too_deep_) return nesting_refusal();
    if (!parsed) return syntax_refusal(message_, !began_);
    return std::move(fault_);
  }

 private:
  // After a fault, and inside a value no field takes, events are only counted: a fault of
  // the text further on still has its say, as it has with the tree reader.
  bool passing() const { return skipped_ > 0 || !fault_.ok(); }

  void note(Status status) {
    if (fault_.ok() && !status.ok()) fault_ = std::move(status);
  }

  // Where the value that starts now goes.
  Slot take() {
    began_ = true;
    if (frames_.empty()) return root_;
    Frame& top = frames_.back();
    if (top.ops->item != nullptr) note(top.ops->item(top));
    return top.slot;
  }

  bool scalar(const JsonNode& value) {
    if (passing()) return true;
    Slot slot = take();
    if (slot.ops != nullptr && fault_.ok()) note(slot.ops->scalar(slot.target, value));
    return true;
  }

  bool open(bool object) {
    if (depth_ >= kJsonNestingLimit) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    if (passing()) {
      ++skipped_;
      return true;
    }
    Slot slot = take();
    Frame frame;
    if (slot.ops != nullptr && fault_.ok()) note(slot.ops->open(slot.target, object, frame));
    if (frame.ops == nullptr) {
      ++skipped_;
      return true;
    }
    frames_.push_back(frame);
    return true;
  }

  bool close() {
    --depth_;
    if (skipped_ > 0) {
      --skipped_;
      return true;
    }
    Frame frame = frames_.back();
    frames_.pop_back();
    if (fault_.ok()) note(frame.ops->close(frame));
    return true;
  }

  Slot root_;
  std::vector<Frame> frames_;
  int depth_ = 0;
  int skipped_ = 0;  // levels open inside a value passed over
  bool began_ = false;
  bool too_deep_ = false;
  std::string message_;
  Status fault_;
};

}  // namespace record_events

// Reads the JSON text in [begin, end) as a `T` (`first_bytes`: its start, for the byte
// order mark).
template <class T, class Iterator>
Result<T> read_record_events(std::string_view first_bytes, Iterator begin, Iterator end) {
  if (starts_with_byte_order_mark(first_bytes)) return byte_order_mark_refusal();
  T out{};
  record_events::Reader reader(record_events::Slot{record_events::slot_ops<T>(), &out});
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(begin, end, &reader);
  } catch (const std::exception& error) {
    return parser_exception_refusal(error);
  }
  RETURN_IF_ERROR(reader.outcome(parsed));
  return out;
}

template <class T>
Result<T> read_record_events(std::string_view text) {
  return read_record_events<T>(text, text.begin(), text.end());
}

}  // namespace hd
