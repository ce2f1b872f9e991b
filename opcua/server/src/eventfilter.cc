// Event filters: select clauses as event-field indexes, where clauses as a
// tree of content-filter elements evaluated against one event.
#include <cmath>
#include <regex>
#include <string>

#include "eventdispatcher_internal.h"
#include "opcua/base/uaextensionobject.h"

namespace UaServerEvents {

// Turns a client's event filter into a checked form with field indexes and runs it against events.
// set() builds one entry per select clause and one per where element; matches() then evaluates
// element 0, which pulls in later elements through its operands, and select() reads the chosen
// fields. Both work through a short-lived Evaluation that refers to the filter and the event.
// Values that are missing or cannot be compared lead to empty variants or false, not to errors.
// set() rewrites the stored clauses without a lock, so it must not overlap with the other two.
struct EventFilter::Operand {
  enum Kind { Literal, Field, ConditionId, Element, Invalid } kind = Invalid;
  UaVariant literal;
  OpcUa_UInt32 index = EventManagerBase::InvalidFieldIndex;
  UaString indexRange;  // of a field: the part of its value taken, empty for all of it
};

// compute() indexes the operands without checking their number and relies on operandCount() having
// accepted them. A filter that set() refused must therefore not be evaluated.
struct EventFilter::Element {
  OpcUa_FilterOperator op = OpcUa_FilterOperator_Equals;
  std::vector<Operand> operands;
};

namespace {

// Relies on the numeric built-in types having consecutive ids from SByte to Double. Boolean lies
// below that range and is not a number here.
bool isNumeric(OpcUa_BuiltInType t) { return t >= OpcUaType_SByte && t <= OpcUaType_Double; }

bool isInteger(OpcUa_BuiltInType t) { return t >= OpcUaType_SByte && t <= OpcUaType_UInt64; }

// -1, 0, 1; 2 when the values cannot be ordered.
int compareValues(const UaVariant& a, const UaVariant& b) {
  // The answer 2 fits none of the comparison operators, so each of them yields false. An empty
  // value therefore equals nothing, not even another empty value.
  if (a.isEmpty() || b.isEmpty() || !a.isScalar() || !b.isScalar()) return 2;
  // Mixed numeric types meet as doubles, so an Int32 5 equals a Double 5.0.
  if (isNumeric(a.type()) && isNumeric(b.type())) {
    OpcUa_Double x = 0, y = 0;
    if (OpcUa_IsBad(a.toDouble(x)) || OpcUa_IsBad(b.toDouble(y))) return 2;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (a.type() == OpcUaType_Boolean && b.type() == OpcUaType_Boolean) {
    OpcUa_Boolean x = 0, y = 0;
    a.toBool(x);
    b.toBool(y);
    // False sorts before true; any nonzero byte counts as true.
    return (x != 0) == (y != 0) ? 0 : ((x != 0) < (y != 0) ? -1 : 1);
  }
  // Numbers and Booleans were handled above, so this serves the remaining types, such as strings
  // and dates.
  if (a.type() == b.type()) {
    int c = OpcUa_Variant_Compare(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // A text against a number: the text read as number.
  if ((a.type() == OpcUaType_String && isNumeric(b.type())) || (isNumeric(a.type()) && b.type() == OpcUaType_String)) {
    // The text "10" against the number 9 gives 1, although as text it would sort first. A text
    // that does not convert gives 2.
    UaVariant sa = a, sb = b;
    OpcUa_Double x = 0, y = 0;
    if (OpcUa_IsBad(sa.toDouble(x)) || OpcUa_IsBad(sb.toDouble(y))) return 2;
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // A NodeId against an ExpandedNodeId or a text of a node id.
  if (a.type() == OpcUaType_NodeId || b.type() == OpcUaType_NodeId) {
    // Both sides are converted, so it does not matter which one is the NodeId. A side that cannot
    // be read as a node id gives 2.
    UaNodeId x, y;
    if (OpcUa_IsBad(a.toNodeId(x)) || OpcUa_IsBad(b.toNodeId(y))) return 2;
    return x == y ? 0 : (x < y ? -1 : 1);
  }
  return 2;
}

// The Like operator: % any text, _ one character, [list] one of, [^list] none of.
bool like(const std::string& text, const std::string& pattern) {
  // The pattern is rewritten as a regular expression that must match the whole text. "Tank_%"
  // becomes "Tank..*", which accepts "Tank1" and "Tank12" but not "Tank".
  std::string re;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '%') {
      re += ".*";
    } else if (c == '_') {
      re += '.';
    } else if (c == '[') {
      std::size_t end = pattern.find(']', i + 1);
      // A bracket that is never closed stands for itself.
      if (end == std::string::npos) {
        re += "\\[";
        continue;
      }
      std::string set = pattern.substr(i + 1, end - i - 1);
      re += '[';
      // A leading ^ and the - of a range are copied unchanged, since they mean the same in a
      // regular expression.
      for (char s : set) {
        if (s == '\\' || s == ']') re += '\\';
        re += s;
      }
      re += ']';
      // Continues at the closing bracket; the loop's own increment then steps past it.
      i = end;
    } else if (c == '\\' && i + 1 < pattern.size()) {
      re += '\\';
      re += pattern[++i];
    } else {
      // Characters special to a regular expression are escaped to match literally, so "a.b" does
      // not match "axb". A backslash at the very end of the pattern also lands here.
      if (std::string(".^$|()*+?{}\\").find(c) != std::string::npos) re += '\\';
      re += c;
    }
  }
  // The pattern may come from a client or an event field and is compiled only now. One that does
  // not compile counts as no match; otherwise the exception would leave through event delivery.
  try {
    return std::regex_match(text, std::regex(re));
  } catch (const std::regex_error&) {
    return false;
  }
}

// Only a Boolean true counts. An empty value or a number, even 1, is false.
bool truth(const UaVariant& v) {
  OpcUa_Boolean b = OpcUa_False;
  if (v.type() != OpcUaType_Boolean || OpcUa_IsBad(v.toBool(b))) return false;
  return b != OpcUa_False;
}

// compute() depends on these counts when it indexes operands. InList needs the value and at least
// one candidate. Known operators that are not offered get a different status from unknown ones.
OpcUa_StatusCode operandCount(OpcUa_FilterOperator op, std::size_t n) {
  switch (op) {
    case OpcUa_FilterOperator_IsNull:
    case OpcUa_FilterOperator_Not:
    case OpcUa_FilterOperator_OfType: return n == 1 ? OpcUa_Good : OpcUa_BadFilterOperandCountMismatch;
    case OpcUa_FilterOperator_Between: return n == 3 ? OpcUa_Good : OpcUa_BadFilterOperandCountMismatch;
    case OpcUa_FilterOperator_InList: return n >= 2 ? OpcUa_Good : OpcUa_BadFilterOperandCountMismatch;
    case OpcUa_FilterOperator_Equals:
    case OpcUa_FilterOperator_GreaterThan:
    case OpcUa_FilterOperator_LessThan:
    case OpcUa_FilterOperator_GreaterThanOrEqual:
    case OpcUa_FilterOperator_LessThanOrEqual:
    case OpcUa_FilterOperator_Like:
    case OpcUa_FilterOperator_And:
    case OpcUa_FilterOperator_Or:
    case OpcUa_FilterOperator_BitwiseAnd:
    case OpcUa_FilterOperator_BitwiseOr: return n == 2 ? OpcUa_Good : OpcUa_BadFilterOperandCountMismatch;
    case OpcUa_FilterOperator_Cast:
    case OpcUa_FilterOperator_InView:
    case OpcUa_FilterOperator_RelatedTo: return OpcUa_BadFilterOperatorUnsupported;
    default: return OpcUa_BadFilterOperatorInvalid;
  }
}

}  // namespace

// One evaluation: field values are read once per event.
struct EventFilter::Evaluation {
  // The filter and event are held by reference, so an Evaluation must not outlive the call that
  // made it.
  const EventFilter& filter;
  UaEventData& event;
  Session* session;
  std::vector<int> state;  // per element: 0 not yet, 1 running (loop), 2 done
  std::vector<UaVariant> results;

  // Reads one value from the event. An event without a condition id, an unknown field index or a
  // range that does not fit the value all give an empty variant.
  UaVariant field(const Operand& o) {
    UaVariant v;
    if (o.kind == Operand::ConditionId) {
      UaNodeId id = event.getConditionNodeId();
      if (!id.isNull()) v.setNodeId(id);
      return v;
    }
    if (o.index == EventManagerBase::InvalidFieldIndex) return v;
    OpcUa_Variant raw;
    OpcUa_Variant_Initialize(&raw);
    event.getFieldData(o.index, session, raw);
    v.attach(&raw);
    if (!o.indexRange.isEmpty() && !v.isEmpty()) {
      // A field without the part asked for is empty.
      UaVariant part;
      if (OpcUa_IsBad(v.getIndexRange(o.indexRange, part))) part.clear();
      return part;
    }
    return v;
  }

  // The index of an operand has two meanings: for a field it is the event field index, for an
  // element the position in the where clause.
  UaVariant operand(const Operand& o) {
    switch (o.kind) {
      case Operand::Literal: return o.literal;
      case Operand::Field:
      case Operand::ConditionId: return field(o);
      case Operand::Element: return element(o.index);
      default: return UaVariant();
    }
  }

  // Each element is computed at most once per event: if two elements refer to element 3, the
  // second takes the stored result. An element met again while it is still running yields empty,
  // which ends a loop instead of recursing forever.
  UaVariant element(OpcUa_UInt32 i) {
    if (i >= filter.m_elements.size() || state[i] == 1) return UaVariant();
    if (state[i] == 2) return results[i];
    state[i] = 1;
    results[i] = compute(filter.m_elements[i]);
    state[i] = 2;
    return results[i];
  }

  UaVariant compute(const Element& e) {
    auto boolean = [](bool b) { return UaVariant(b); };
    const auto& ops = e.operands;
    switch (e.op) {
      case OpcUa_FilterOperator_Equals: return boolean(compareValues(operand(ops[0]), operand(ops[1])) == 0);
      case OpcUa_FilterOperator_IsNull: return boolean(operand(ops[0]).isEmpty());
      case OpcUa_FilterOperator_GreaterThan: return boolean(compareValues(operand(ops[0]), operand(ops[1])) == 1);
      case OpcUa_FilterOperator_LessThan: return boolean(compareValues(operand(ops[0]), operand(ops[1])) == -1);
      case OpcUa_FilterOperator_GreaterThanOrEqual: {
        int c = compareValues(operand(ops[0]), operand(ops[1]));
        return boolean(c == 0 || c == 1);
      }
      case OpcUa_FilterOperator_LessThanOrEqual: {
        int c = compareValues(operand(ops[0]), operand(ops[1]));
        return boolean(c == 0 || c == -1);
      }
      case OpcUa_FilterOperator_Like: {
        UaVariant text = operand(ops[0]);
        UaVariant pattern = operand(ops[1]);
        if (text.isEmpty() || pattern.type() != OpcUaType_String) return boolean(false);
        // A localized text is matched by its text alone, without the locale.
        UaString t = text.type() == OpcUaType_LocalizedText ? [&] {
          UaLocalizedText l;
          text.toLocalizedText(l);
          return UaString(l.text());
        }() : text.toString();
        return boolean(like(t.toStdString(), pattern.toString().toStdString()));
      }
      case OpcUa_FilterOperator_Not: return boolean(!truth(operand(ops[0])));
      // Both limits belong to the range. For 5 between 5 and 10, lo is 0 and hi is -1, so it
      // passes; for 11, hi is 1 and it fails. A limit that cannot be compared gives 2 and fails
      // too.
      case OpcUa_FilterOperator_Between: {
        UaVariant v = operand(ops[0]);
        int lo = compareValues(v, operand(ops[1]));
        int hi = compareValues(v, operand(ops[2]));
        return boolean((lo == 0 || lo == 1) && (hi == 0 || hi == -1));
      }
      case OpcUa_FilterOperator_InList: {
        UaVariant v = operand(ops[0]);
        for (std::size_t k = 1; k < ops.size(); ++k)
          if (compareValues(v, operand(ops[k])) == 0) return boolean(true);
        return boolean(false);
      }
      // The second operand is evaluated only when the first is true; for Or below, only when the
      // first is false.
      case OpcUa_FilterOperator_And: return boolean(truth(operand(ops[0])) && truth(operand(ops[1])));
      case OpcUa_FilterOperator_Or: return boolean(truth(operand(ops[0])) || truth(operand(ops[1])));
      case OpcUa_FilterOperator_OfType: {
        UaNodeId type;
        if (OpcUa_IsBad(operand(ops[0]).toNodeId(type))) return boolean(false);
        // The event's own EventType field comes first; the type held by the event object stands in
        // when that field is missing, null or not a node id.
        UaVariant t = field(Operand{Operand::Field, UaVariant(), UaStandardEventFields::get().EventType});
        UaNodeId eventType;
        if (OpcUa_IsBad(t.toNodeId(eventType)) || eventType.isNull()) eventType = event.getEventType();
        return boolean(EventManagerBase::isEventTypeOf(eventType, type));
      }
      case OpcUa_FilterOperator_BitwiseAnd:
      case OpcUa_FilterOperator_BitwiseOr: {
        UaVariant a = operand(ops[0]), b = operand(ops[1]);
        if (!isInteger(a.type()) || !isInteger(b.type())) return UaVariant();
        OpcUa_UInt64 x = 0, y = 0;
        OpcUa_Int64 sx = 0, sy = 0;
        // A negative value that does not convert to unsigned is taken through Int64 and keeps its
        // bit pattern: -1 becomes all ones, so -1 & 6 gives 6. The result is a UInt64 whatever the
        // operand types.
        if (OpcUa_IsBad(a.toUInt64(x)) && OpcUa_IsGood(a.toInt64(sx))) x = static_cast<OpcUa_UInt64>(sx);
        if (OpcUa_IsBad(b.toUInt64(y)) && OpcUa_IsGood(b.toInt64(sy))) y = static_cast<OpcUa_UInt64>(sy);
        return UaVariant(static_cast<OpcUa_UInt64>(e.op == OpcUa_FilterOperator_BitwiseAnd ? (x & y) : (x | y)));
      }
      default: return UaVariant();
    }
  }
};

// Constructor and destructor are defined here because the header only declares Element, and a
// vector needs the complete type to destroy its members.
EventFilter::EventFilter() = default;
EventFilter::~EventFilter() = default;

// Select clauses and where operands must both build their names here, so that the same path leads
// to the same field index. A path length of -1 gives an empty name, like 0.
UaString EventFilter::fieldName(const OpcUa_SimpleAttributeOperand& operand) {
  std::string name;
  for (OpcUa_Int32 i = 0; i < operand.NoOfBrowsePath; ++i) {
    if (i) name += '/';
    name += UaQualifiedName(operand.BrowsePath[i]).toFullString().toStdString();
  }
  return UaString(name);
}

// Replaces any earlier filter, which is gone even when the new one is refused. Good can come with
// filled select results: one usable select clause is enough, while a single bad where element
// refuses the whole filter.
OpcUa_StatusCode EventFilter::set(const OpcUa_EventFilter& filter, OpcUa_EventFilterResult& result) {
  m_selects.clear();
  m_elements.clear();
  bool selectsBad = false;
  std::vector<OpcUa_StatusCode> selectResults;
  if (filter.NoOfSelectClauses <= 0) return OpcUa_BadEventFilterInvalid;
  for (OpcUa_Int32 i = 0; i < filter.NoOfSelectClauses; ++i) {
    const OpcUa_SimpleAttributeOperand& s = filter.SelectClauses[i];
    Select sel;
    OpcUa_StatusCode status = OpcUa_Good;
    // An absent path (length 0 or -1) with attribute NodeId selects the condition's node id.
    const bool noPath = s.NoOfBrowsePath <= 0;
    // Two forms are accepted: the Value attribute with a path, and the NodeId attribute without
    // one.
    if (s.AttributeId != OpcUa_Attributes_Value && !(noPath && s.AttributeId == OpcUa_Attributes_NodeId)) {
      status = OpcUa_BadAttributeIdInvalid;
      sel.valid = false;
    } else if (noPath) {
      sel.conditionId = s.AttributeId == OpcUa_Attributes_NodeId;
      sel.valid = sel.conditionId;
      if (!sel.valid) status = OpcUa_BadBrowseNameInvalid;
    } else {
      // Fields nobody registered yet stay selectable: they are empty until a
      // source registers them.
      sel.index = EventManagerBase::registerEventField(fieldName(s));
    }
    // A part of the field's value (of an array, a string).
    if (sel.valid && !OpcUa_String_IsEmpty(&s.IndexRange)) {
      sel.indexRange = UaString(&s.IndexRange);
      if (!UaNumericRange(sel.indexRange).isValid()) {
        status = OpcUa_BadIndexRangeInvalid;
        sel.valid = false;
      }
    }
    if (OpcUa_IsBad(status)) selectsBad = true;
    selectResults.push_back(status);
    // Bad clauses are stored too, to keep positions. With clauses good, bad, good the client still
    // gets three fields, the second one empty.
    m_selects.push_back(sel);
  }

  bool whereBad = false;
  std::vector<OpcUa_StatusCode> elementResults;
  const OpcUa_ContentFilter& w = filter.WhereClause;
  for (OpcUa_Int32 i = 0; i < w.NoOfElements; ++i) {
    const OpcUa_ContentFilterElement& src = w.Elements[i];
    Element e;
    e.op = src.FilterOperator;
    // A count of -1 is raised to 0 before the cast; as an unsigned number it would be huge and
    // pass the InList test.
    OpcUa_StatusCode status = operandCount(e.op, static_cast<std::size_t>(std::max(src.NoOfFilterOperands, 0)));
    // Stops at the first bad operand, so the element's status tells about that one.
    for (OpcUa_Int32 k = 0; OpcUa_IsGood(status) && k < src.NoOfFilterOperands; ++k) {
      // The decoded operand belongs to x and ends with this round, so whatever is needed later is
      // copied into o.
      UaExtensionObject x(src.FilterOperands[k]);
      Operand o;
      if (auto* lit = static_cast<const OpcUa_LiteralOperand*>(x.object(&OpcUa_LiteralOperand_EncodeableType))) {
        o.kind = Operand::Literal;
        o.literal = UaVariant(lit->Value);
      } else if (auto* el = static_cast<const OpcUa_ElementOperand*>(x.object(&OpcUa_ElementOperand_EncodeableType))) {
        // Elements may only refer to later elements (no loops).
        if (el->Index <= static_cast<OpcUa_UInt32>(i) || el->Index >= static_cast<OpcUa_UInt32>(w.NoOfElements)) {
          // In a clause of three elements, element 1 may refer only to element 2: 0 and 1 are not
          // later, and 3 does not exist.
          status = OpcUa_BadFilterOperandInvalid;
        } else {
          o.kind = Operand::Element;
          o.index = el->Index;
        }
      } else if (auto* sa = static_cast<const OpcUa_SimpleAttributeOperand*>(
                     x.object(&OpcUa_SimpleAttributeOperand_EncodeableType))) {
        if (sa->NoOfBrowsePath <= 0 && sa->AttributeId == OpcUa_Attributes_NodeId) {
          o.kind = Operand::ConditionId;
        } else if (sa->AttributeId == OpcUa_Attributes_Value && sa->NoOfBrowsePath > 0) {
          o.kind = Operand::Field;
          o.index = EventManagerBase::registerEventField(fieldName(*sa));
          if (!OpcUa_String_IsEmpty(&sa->IndexRange)) {
            o.indexRange = UaString(&sa->IndexRange);
            if (!UaNumericRange(o.indexRange).isValid()) status = OpcUa_BadFilterOperandInvalid;
          }
        } else {
          status = OpcUa_BadFilterOperandInvalid;
        }
      } else {
        status = OpcUa_BadFilterOperandInvalid;  // AttributeOperand and unknown operands
      }
      e.operands.push_back(o);
    }
    // Reading operands[0] is possible because a good status means operandCount() found exactly one
    // operand for OfType.
    if (OpcUa_IsGood(status) && e.op == OpcUa_FilterOperator_OfType && e.operands[0].kind != Operand::Literal)
      status = OpcUa_BadFilterOperandInvalid;
    if (OpcUa_IsBad(status)) whereBad = true;
    // Good elements are recorded as well, so the position of a result is the position of its
    // element.
    elementResults.push_back(status);
    m_elements.push_back(std::move(e));
  }

  // Once one clause is bad, the results cover all clauses, good ones included. The arrays pass to
  // result, whose owner frees them.
  if (selectsBad) {
    result.NoOfSelectClauseResults = static_cast<OpcUa_Int32>(selectResults.size());
    result.SelectClauseResults =
        static_cast<OpcUa_StatusCode*>(OpcUa_BuiltIn_AllocArray(OpcUaType_StatusCode, result.NoOfSelectClauseResults));
    for (std::size_t i = 0; i < selectResults.size(); ++i) result.SelectClauseResults[i] = selectResults[i];
  }
  if (whereBad) {
    OpcUa_ContentFilterResult& r = result.WhereClauseResult;
    r.NoOfElementResults = static_cast<OpcUa_Int32>(elementResults.size());
    r.ElementResults = static_cast<OpcUa_ContentFilterElementResult*>(OpcUa_Memory_Alloc(
        static_cast<OpcUa_UInt32>(sizeof(OpcUa_ContentFilterElementResult) * elementResults.size())));
    for (std::size_t i = 0; i < elementResults.size(); ++i) {
      // The allocated memory is raw. Initializing gives the members not set here defined values,
      // so that clearing the result later does not follow stray pointers.
      OpcUa_ContentFilterElementResult_Initialize(&r.ElementResults[i]);
      r.ElementResults[i].StatusCode = elementResults[i];
    }
  }
  // All select clauses bad, or any where element bad, refuses the filter.
  bool anySelectGood = false;
  for (OpcUa_StatusCode s : selectResults) anySelectGood = anySelectGood || OpcUa_IsGood(s);
  if (!anySelectGood || whereBad) return OpcUa_BadEventFilterInvalid;
  return OpcUa_Good;
}

// Without a where clause every event passes. Element 0 is the root, and others count only if it
// reaches them. A root that yields no Boolean, such as BitwiseAnd with its UInt64, lets nothing
// through.
bool EventFilter::matches(UaEventData& event, Session* session) const {
  if (m_elements.empty()) return true;
  Evaluation ev{*this, event, session, std::vector<int>(m_elements.size(), 0),
                std::vector<UaVariant>(m_elements.size())};
  return truth(ev.element(0));
}

void EventFilter::select(UaEventData& event, Session* session, std::vector<UaVariant>& fields) const {
  // The element state stays empty because only field() is used here; calling element() would need
  // both vectors sized as in matches().
  Evaluation ev{*this, event, session, {}, {}};
  fields.clear();
  fields.reserve(m_selects.size());
  for (const Select& s : m_selects) {
    if (!s.valid) {
      fields.emplace_back();
    } else if (s.conditionId) {
      // The index 0 is a filler: field() looks at the kind first and never reads the index of a
      // condition id.
      fields.push_back(ev.field(Operand{Operand::ConditionId, UaVariant(), 0}));
    } else {
      fields.push_back(ev.field(Operand{Operand::Field, UaVariant(), s.index, s.indexRange}));
    }
  }
}

}  // namespace UaServerEvents
