// Events and conditions: event filters (select and where clauses) on their
// own, then end to end over a client: event items on notifiers, condition
// events, Acknowledge with wrong and right EventId through the node
// manager's hook, ConditionRefresh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "eventdispatcher_internal.h"
#include "opcua/server/nodemanagerbase.h"
#include "opcua/server/nodemanagerroot.h"
#include "opcua/server/opcua_conditiontypes.h"
#include "opcua/testing/testutil.h"

namespace {
namespace events_test {

using namespace QvTest;

// ---------------------------------------------------------------- building filters
void setPath(OpcUa_SimpleAttributeOperand& o, const std::vector<const char*>& path, OpcUa_UInt32 attribute = 13) {
  // Initialize resets the operand without freeing what it held, so the operand passed in must own
  // nothing. makeFilter therefore clears each one before it calls here.
  OpcUa_SimpleAttributeOperand_Initialize(&o);
  // The type is BaseEventType for each path, even for fields such as Speed or AckedState/Id that
  // the base type does not define. The tests expect those to resolve by their browse path alone.
  UaNodeId(OpcUaId_BaseEventType, 0).copyTo(&o.TypeDefinitionId);
  o.AttributeId = attribute;
  o.NoOfBrowsePath = static_cast<OpcUa_Int32>(path.size());
  // With an empty path BrowsePath stays null with a count of 0, and the operand then selects just
  // the attribute.
  if (!path.empty()) {
    o.BrowsePath =
        static_cast<OpcUa_QualifiedName*>(OpcUa_BuiltIn_AllocArray(OpcUaType_QualifiedName, o.NoOfBrowsePath));
    // Each step of the path is a name in namespace 0, so {"Unknown", "Deeper"} becomes
    // ns=0|Unknown/ns=0|Deeper, the form in which event fields are registered. A field registered
    // under another namespace cannot be reached through this helper.
    for (std::size_t i = 0; i < path.size(); ++i) UaQualifiedName(UaString(path[i]), 0).copyTo(&o.BrowsePath[i]);
  }
}

// An operand of a where clause.
struct Op {
  // Tells makeFilter which of the other members to read; those of the other kinds keep their
  // defaults and are ignored.
  enum Kind { Literal, Field, Element } kind;
  UaVariant value;
  std::vector<const char*> path;
  OpcUa_UInt32 element = 0;
  // Null leaves the operand's IndexRange unset, which selects the whole field.
  const char* indexRange = nullptr;  // of a field
};
Op lit(const UaVariant& v) { return Op{Op::Literal, v, {}, 0}; }
// An operand that reads a field of the event, optionally just a part of its value, as in "0:3" of
// "Pump7".
Op fld(std::vector<const char*> p, const char* indexRange = nullptr) {
  return Op{Op::Field, UaVariant(), std::move(p), 0, indexRange};
}
// The index counts the elements of the where clause from 0. elem(1) in the first element therefore
// stands for the result of the second one.
Op elem(OpcUa_UInt32 i) { return Op{Op::Element, UaVariant(), {}, i}; }

// One element of a where clause. Its index is its position in the vector, and element 0 is the
// root whose result decides, so a combining operator such as And goes first and the elements it
// refers to follow.
struct El {
  OpcUa_FilterOperator op;
  std::vector<Op> operands;
};

// Fills an event filter (owned by the caller: clear with OpcUa_EventFilter_Clear).
void makeFilter(OpcUa_EventFilter& f, const std::vector<std::vector<const char*>>& selects,
                const std::vector<El>& where) {
  // What f held before is overwritten, not freed, so a filter that was already filled has to be
  // cleared before it is passed in again.
  OpcUa_EventFilter_Initialize(&f);
  f.NoOfSelectClauses = static_cast<OpcUa_Int32>(selects.size());
  if (!selects.empty()) {
    f.SelectClauses =
        allocArray<OpcUa_SimpleAttributeOperand>(&OpcUa_SimpleAttributeOperand_EncodeableType, f.NoOfSelectClauses);
    for (std::size_t i = 0; i < selects.size(); ++i) {
      // Empties the slot first, because setPath begins with an Initialize that would lose anything
      // the slot already owns.
      OpcUa_SimpleAttributeOperand_Clear(&f.SelectClauses[i]);
      // An empty path in a select clause asks for the NodeId attribute. Where-clause fields have
      // no such switch and keep setPath's default attribute.
      if (selects[i].empty())
        setPath(f.SelectClauses[i], {}, OpcUa_Attributes_NodeId);
      else
        setPath(f.SelectClauses[i], selects[i]);
    }
  }
  f.WhereClause.NoOfElements = static_cast<OpcUa_Int32>(where.size());
  // Without elements the clause keeps the null array that Initialize gave it, together with the
  // count of 0 set above.
  if (where.empty()) return;
  f.WhereClause.Elements =
      allocArray<OpcUa_ContentFilterElement>(&OpcUa_ContentFilterElement_EncodeableType, f.WhereClause.NoOfElements);
  for (std::size_t i = 0; i < where.size(); ++i) {
    OpcUa_ContentFilterElement& e = f.WhereClause.Elements[i];
    e.FilterOperator = where[i].op;
    e.NoOfFilterOperands = static_cast<OpcUa_Int32>(where[i].operands.size());
    e.FilterOperands =
        static_cast<OpcUa_ExtensionObject*>(OpcUa_BuiltIn_AllocArray(OpcUaType_ExtensionObject, e.NoOfFilterOperands));
    // Each operand becomes an extension object holding one of three operand structures. obj is
    // only borrowed to fill that structure in: it is not freed here but goes with the filter.
    for (std::size_t k = 0; k < where[i].operands.size(); ++k) {
      const Op& o = where[i].operands[k];
      void* obj = nullptr;
      if (o.kind == Op::Literal) {
        OpcUa_ExtensionObject_CreateFromType(&e.FilterOperands[k], &OpcUa_LiteralOperand_EncodeableType, &obj);
        o.value.copyTo(&static_cast<OpcUa_LiteralOperand*>(obj)->Value);
      } else if (o.kind == Op::Element) {
        OpcUa_ExtensionObject_CreateFromType(&e.FilterOperands[k], &OpcUa_ElementOperand_EncodeableType, &obj);
        static_cast<OpcUa_ElementOperand*>(obj)->Index = o.element;
      } else {
        OpcUa_ExtensionObject_CreateFromType(&e.FilterOperands[k], &OpcUa_SimpleAttributeOperand_EncodeableType, &obj);
        auto* sa = static_cast<OpcUa_SimpleAttributeOperand*>(obj);
        OpcUa_SimpleAttributeOperand_Clear(sa);
        setPath(*sa, o.path);
        // This has to follow setPath, whose Initialize would wipe a range set earlier.
        if (o.indexRange) UaString(o.indexRange).copyTo(&sa->IndexRange);
      }
    }
  }
}

// An event with a custom field besides the base fields.
class PumpEvent : public BaseEventTypeData {
 public:
  // Registering a name again gives the index it already has, so each PumpEvent gets the same index
  // for Speed however many are built.
  PumpEvent() : m_speedIndex(EventManagerBase::registerEventField(UaString("ns=0|Speed"))) {}
  void getFieldData(OpcUa_UInt32 index, Session* s, OpcUa_Variant& data) override {
    // The index is handed out at run time, so it is compared with the stored one rather than with
    // a constant. Other indexes go on to the base class, without which Severity, SourceName and
    // the rest would stay empty.
    if (index == m_speedIndex) {
      UaVariant(OpcUa_Double(12.5)).copyTo(&data);
      return;
    }
    BaseEventTypeData::getFieldData(index, s, data);
  }
  // Supplies the value for a select clause with an empty path and attribute NodeId. It is a null
  // id until a test sets m_condition.
  UaNodeId getConditionNodeId() const override { return m_condition; }
  UaNodeId m_condition;

 private:
  OpcUa_UInt32 m_speedIndex;
};

TEST(EventFilter, WhereClauses) {
  // A custom type two levels below BaseEventType, known only to the registry.
  const UaNodeId pumpType(UaString("PumpEventType"), 7), machineType(UaString("MachineEventType"), 7);
  // The two calls build the chain PumpEventType, MachineEventType, BaseEventType. OfType has to
  // climb it: the event's own type is the lowest, yet the cases also expect a match for both types
  // above it.
  EventManagerBase::registerEventType(UaNodeId(OpcUaId_BaseEventType, 0), machineType);
  EventManagerBase::registerEventType(machineType, pumpType);
  PumpEvent event;
  event.m_EventTypeId = pumpType;
  event.m_Severity = 500;
  event.m_SourceName = "Pump7";
  event.m_Message = UaLocalizedText("en", "Pump overheated");

  // One where clause and the answer matches() has to give for the event built above.
  struct Case {
    const char* name;
    std::vector<El> where;
    bool passes;
  };
  // The limits come in three numeric types on purpose, none of them chosen to fit the field. With
  // a severity of 500, Equals holds against the Int32 500, and Between holds because 100.0 <= 500
  // <= 600.
  const UaVariant sev600(OpcUa_UInt16(600)), sev500(OpcUa_Int32(500)), sev100(OpcUa_Double(100.0));
  // How the text cases come out: in "Pump_" the underscore stands for one character, here the 7,
  // and "%over%" finds "over" inside "Pump overheated". The range "0:3" includes both ends and
  // takes "Pump" from "Pump7", while "9" lies beyond its five characters and gives null. A field
  // nobody registered is null too: IsNull is true for it and Equals is false.
  const std::vector<Case> cases = {
      {"no where clause", {}, true},
      {"equals across numeric types", {{OpcUa_FilterOperator_Equals, {fld({"Severity"}), lit(sev500)}}}, true},
      {"greater than", {{OpcUa_FilterOperator_GreaterThan, {fld({"Severity"}), lit(sev600)}}}, false},
      {"less or equal", {{OpcUa_FilterOperator_LessThanOrEqual, {fld({"Severity"}), lit(sev500)}}}, true},
      {"between", {{OpcUa_FilterOperator_Between, {fld({"Severity"}), lit(sev100), lit(sev600)}}}, true},
      {"in list",
       {{OpcUa_FilterOperator_InList, {fld({"SourceName"}), lit(UaVariant("Pump1")), lit(UaVariant("Pump7"))}}},
       true},
      {"like on a text", {{OpcUa_FilterOperator_Like, {fld({"SourceName"}), lit(UaVariant("Pump_"))}}}, true},
      {"like on a localized text", {{OpcUa_FilterOperator_Like, {fld({"Message"}), lit(UaVariant("%over%"))}}}, true},
      {"like without match", {{OpcUa_FilterOperator_Like, {fld({"SourceName"}), lit(UaVariant("Valve%"))}}}, false},
      {"custom field", {{OpcUa_FilterOperator_GreaterThan, {fld({"Speed"}), lit(UaVariant(OpcUa_Int32(10)))}}}, true},
      {"unknown field is null", {{OpcUa_FilterOperator_IsNull, {fld({"NoSuchField"})}}}, true},
      {"a part of a field",
       {{OpcUa_FilterOperator_Equals, {fld({"SourceName"}, "0:3"), lit(UaVariant("Pump"))}}},
       true},
      {"a part beyond a field is null", {{OpcUa_FilterOperator_IsNull, {fld({"SourceName"}, "9")}}}, true},
      {"comparison with null fails", {{OpcUa_FilterOperator_Equals, {fld({"NoSuchField"}), lit(sev500)}}}, false},
      {"of a registered super type", {{OpcUa_FilterOperator_OfType, {lit(UaVariant(machineType))}}}, true},
      {"of BaseEventType", {{OpcUa_FilterOperator_OfType, {lit(UaVariant(UaNodeId(OpcUaId_BaseEventType, 0)))}}}, true},
      {"not of another type",
       {{OpcUa_FilterOperator_OfType, {lit(UaVariant(UaNodeId(OpcUaId_AlarmConditionType, 0)))}}},
       false},
      {"and of elements",
       {{OpcUa_FilterOperator_And, {elem(1), elem(2)}},
        {OpcUa_FilterOperator_OfType, {lit(UaVariant(pumpType))}},
        {OpcUa_FilterOperator_GreaterThanOrEqual, {fld({"Severity"}), lit(sev500)}}},
       true},
      {"or with one true",
       {{OpcUa_FilterOperator_Or, {elem(1), elem(2)}},
        {OpcUa_FilterOperator_Equals, {fld({"SourceName"}), lit(UaVariant("Other"))}},
        {OpcUa_FilterOperator_Equals, {fld({"SourceName"}), lit(UaVariant("Pump7"))}}},
       true},
      {"not",
       {{OpcUa_FilterOperator_Not, {elem(1)}}, {OpcUa_FilterOperator_Equals, {fld({"Severity"}), lit(sev500)}}},
       false},
  };
  for (const Case& c : cases) {
    OpcUa_EventFilter f;
    // One select clause is needed even though just the where clause is tested, since set() refuses
    // a filter that selects nothing.
    makeFilter(f, {{"EventType"}}, c.where);
    OpcUa_EventFilterResult r;
    OpcUa_EventFilterResult_Initialize(&r);
    UaServerEvents::EventFilter filter;
    // set() has to accept the filter before matches() can be asked. f and r are cleared only once
    // both calls are done.
    EXPECT_EQ(filter.set(f, r), OpcUa_Good) << c.name;
    EXPECT_EQ(filter.matches(event, nullptr), c.passes) << c.name;
    OpcUa_EventFilterResult_Clear(&r);
    OpcUa_EventFilter_Clear(&f);
  }
}

// In each case set() gives the same overall status, BadEventFilterInvalid. The precise reason is
// in the result of the where clause's first element.
TEST(EventFilter, RefusedFilters) {
  struct Case {
    const char* name;
    std::vector<std::vector<const char*>> selects;
    std::vector<El> where;
    OpcUa_StatusCode elementStatus;  // of the first element, Good when not looked at
  };
  // Why each is refused: in the second case element 0 refers to element 1 and that one back to 0,
  // so evaluation would never end. Equals gets one operand where it needs two, 99 is no operator
  // at all, while InView is a known one that is not supported here, and the range "2:1" starts
  // after its end.
  const std::vector<Case> cases = {
      {"no select clause", {}, {}, OpcUa_Good},
      {"element operand pointing back",
       {{"Severity"}},
       {{OpcUa_FilterOperator_Not, {elem(1)}}, {OpcUa_FilterOperator_Not, {elem(0)}}},
       OpcUa_Good},
      {"operand count",
       {{"Severity"}},
       {{OpcUa_FilterOperator_Equals, {lit(UaVariant(1))}}},
       OpcUa_BadFilterOperandCountMismatch},
      {"unsupported operator",
       {{"Severity"}},
       {{OpcUa_FilterOperator_InView, {lit(UaVariant(1))}}},
       OpcUa_BadFilterOperatorUnsupported},
      {"unknown operator",
       {{"Severity"}},
       {{static_cast<OpcUa_FilterOperator>(99), {}}},
       OpcUa_BadFilterOperatorInvalid},
      {"operand index range that does not parse",
       {{"Severity"}},
       {{OpcUa_FilterOperator_Equals, {fld({"SourceName"}, "2:1"), lit(UaVariant("P"))}}},
       OpcUa_BadFilterOperandInvalid},
  };
  for (const Case& c : cases) {
    OpcUa_EventFilter f;
    makeFilter(f, c.selects, c.where);
    OpcUa_EventFilterResult r;
    OpcUa_EventFilterResult_Initialize(&r);
    UaServerEvents::EventFilter filter;
    EXPECT_EQ(filter.set(f, r), OpcUa_BadEventFilterInvalid) << c.name;
    if (c.elementStatus != OpcUa_Good) {
      // ASSERT rather than EXPECT: without at least one result the next line would read past the
      // array, so the test stops here.
      ASSERT_GE(r.WhereClauseResult.NoOfElementResults, 1) << c.name;
      EXPECT_EQ(r.WhereClauseResult.ElementResults[0].StatusCode, c.elementStatus) << c.name;
    }
    OpcUa_EventFilterResult_Clear(&r);
    OpcUa_EventFilter_Clear(&f);
  }
}

// Clients match fields to select clauses by position alone, so each clause must give exactly one
// field, whether or not it finds a value.
TEST(EventFilter, SelectClausesGiveFieldsInOrder) {
  PumpEvent event;
  event.m_Severity = 300;
  event.m_SourceName = "Pump7";
  event.m_condition = UaNodeId(UaString("Pump7.Overheat"), 3);
  OpcUa_EventFilter f;
  // The empty path with attribute NodeId selects the condition's node id.
  makeFilter(f, {{"Severity"}, {"Unknown", "Deeper"}, {}, {"SourceName"}, {"Speed"}}, {});
  OpcUa_EventFilterResult r;
  OpcUa_EventFilterResult_Initialize(&r);
  UaServerEvents::EventFilter filter;
  // The path Unknown/Deeper is not registered anywhere here, yet the filter is accepted. An
  // unknown field in a select clause is no reason to refuse it.
  ASSERT_EQ(filter.set(f, r), OpcUa_Good);
  std::vector<UaVariant> fields;
  filter.select(event, nullptr, fields);
  // Five clauses, five fields: the unknown one keeps its slot as an empty variant, so the ones
  // after it do not move up.
  ASSERT_EQ(fields.size(), 5u);
  OpcUa_UInt16 severity = 0;
  EXPECT_EQ(fields[0].toUInt16(severity), OpcUa_Good);
  EXPECT_EQ(severity, 300);
  EXPECT_TRUE(fields[1].isEmpty());
  UaNodeId condition;
  EXPECT_EQ(fields[2].toNodeId(condition), OpcUa_Good);
  EXPECT_EQ(condition, event.m_condition);
  EXPECT_EQ(fields[3].toString(), UaString("Pump7"));
  // Speed arrives in the type that PumpEvent::getFieldData wrote, without conversion.
  EXPECT_EQ(fields[4].type(), OpcUaType_Double);
  // fieldName builds the lookup name from a select clause: the steps are joined by a slash and
  // each carries its namespace index.
  EXPECT_EQ(UaServerEvents::EventFilter::fieldName(f.SelectClauses[1]), UaString("ns=0|Unknown/ns=0|Deeper"));
  OpcUa_EventFilterResult_Clear(&r);
  OpcUa_EventFilter_Clear(&f);
}

// A select clause's index range selects a part of the field's value; one
// that does not parse refuses the clause, one that selects nothing leaves
// the field empty.
TEST(EventFilter, SelectClausesTakeTheirIndexRange) {
  PumpEvent event;
  event.m_SourceName = "Pump7";
  // Expected ranges on "Pump7": "1:3" takes characters 1 to 3, "ump". "4:9" starts inside the text
  // and is cut at its end, which leaves "7". "9" starts beyond it and gives nothing, and Severity
  // is a single number with no parts to select, so "0" gives nothing either.
  struct Case {
    std::vector<const char*> path;
    const char* range;
    OpcUa_StatusCode status;  // of the select clause
    const char* field;        // nullptr: empty
  } cases[] = {
      {{"SourceName"}, "1:3", OpcUa_Good, "ump"}, {{"SourceName"}, "4:9", OpcUa_Good, "7"},
      {{"SourceName"}, "9", OpcUa_Good, nullptr}, {{"SourceName"}, "3:1", OpcUa_BadIndexRangeInvalid, nullptr},
      {{"Severity"}, "0", OpcUa_Good, nullptr},
  };
  for (const Case& c : cases) {
    OpcUa_EventFilter f;
    // The Message clause in front puts the clause under test at index 1, which is why its range,
    // status and field are all read at 1. It also leaves one valid clause in the filter when the
    // other is refused.
    makeFilter(f, {{"Message"}, c.path}, {});
    UaString(c.range).copyTo(&f.SelectClauses[1].IndexRange);
    OpcUa_EventFilterResult r;
    OpcUa_EventFilterResult_Initialize(&r);
    UaServerEvents::EventFilter filter;
    // Good is expected even for "3:1": a range that does not parse shows in the status of its own
    // clause, not in that of the whole filter.
    EXPECT_EQ(filter.set(f, r), OpcUa_Good) << c.range;
    // The per-clause results need not be there when nothing went wrong, so any count other than 2
    // is taken as Good for this clause.
    const OpcUa_StatusCode clause = r.NoOfSelectClauseResults == 2 ? r.SelectClauseResults[1] : OpcUa_Good;
    EXPECT_EQ(clause, c.status) << c.range;
    std::vector<UaVariant> fields;
    filter.select(event, nullptr, fields);
    // A refused clause still takes up a slot, so there are two fields in each case.
    ASSERT_EQ(fields.size(), 2u);
    if (c.field)
      EXPECT_EQ(fields[1].toString(), UaString(c.field)) << c.range;
    else
      EXPECT_TRUE(fields[1].isEmpty()) << c.range;
    OpcUa_EventFilterResult_Clear(&r);
    OpcUa_EventFilter_Clear(&f);
  }
}

TEST(EventFields, SameNameSameIndexAndUniqueEventIds) {
  OpcUa_UInt32 a = EventManagerBase::registerEventField(UaString("ns=4|User/ns=4|CardUid"));
  OpcUa_UInt32 b = EventManagerBase::registerEventField(UaString("ns=4|User/ns=4|Id"));
  EXPECT_NE(a, b);
  // Filters and event classes register the same names independently, so the second registration
  // has to find the first one's index instead of adding another.
  EXPECT_EQ(EventManagerBase::registerEventField(UaString("ns=4|User/ns=4|CardUid")), a);
  EXPECT_EQ(EventManagerBase::findEventField(UaString("ns=4|User/ns=4|CardUid")), a);
  // Looking up a name does not register it: an unknown one gives InvalidFieldIndex.
  EXPECT_EQ(EventManagerBase::findEventField(UaString("ns=4|Never")), EventManagerBase::InvalidFieldIndex);
  UaByteString x, y;
  // Both calls get the same empty id as input, yet each has to come back with a new one of 16
  // bytes. Acknowledge relies on ids telling events apart.
  EventManagerBase::buildEventId(UaByteString(), x);
  EventManagerBase::buildEventId(UaByteString(), y);
  EXPECT_EQ(x.length(), 16);
  EXPECT_NE(x, y);
}

// ---------------------------------------------------------------- end to end
const char* kUri = "urn:test:events";

// A folder "Plant" that is an event notifier below the Server object, with a
// limit alarm whose source is the folder.
class PlantNodeManager : public NodeManagerBase {
 public:
  PlantNodeManager() : NodeManagerBase(UaString(kUri), OpcUa_True) {}
  // The namespace index is assigned by the server at run time, so tests build their node ids
  // through this method instead of writing the index down.
  UaNodeId id(const char* s) const { return UaNodeId(UaString(s), getNameSpaceIndex()); }

  UaStatus afterStartUp() override {
    auto* plant = new UaFolder("Plant", id("Plant"), getDefaultLocale());
    // Event items are accepted only on objects with this bit set. The Objects folder, which lacks
    // it, is refused with BadNotSupported in the tests.
    plant->setEventNotifier(1);
    addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), plant, UaNodeId(OpcUaId_Organizes, 0));
    // Plant is tied to the Server object twice, as a HasNotifier reference between the nodes and
    // through registerEventNotifier. Items on the Server are expected to get Plant's events as
    // well.
    addUaReference(UaNodeId(OpcUaId_Server, 0), id("Plant"), UaNodeId(OpcUaId_HasNotifier, 0));
    registerEventNotifier(id("Plant"), UaNodeId(OpcUaId_Server, 0));
    // Other can be monitored too, but it is not linked to Plant and is the source of nothing, so
    // an item on it shows that events do not spread to unrelated notifiers.
    auto* other = new UaFolder("Other", id("Other"), getDefaultLocale());
    other->setEventNotifier(1);
    addNodeAndReference(UaNodeId(OpcUaId_ObjectsFolder, 0), other, UaNodeId(OpcUaId_Organizes, 0));
    alarm = new OpcUa::LimitAlarmType(id("Plant.LevelHigh"), "LevelHigh", getNameSpaceIndex(), this, id("Plant"),
                                      "Plant", getSharedMutex());
    alarm->setHighLimit(80);
    alarm->setSeverity(700);
    alarm->addReference();  // the test's own
    return addNodeAndReference(id("Plant"), alarm, UaNodeId(OpcUaId_HasComponent, 0));
  }
  // Gives back the reference taken in afterStartUp. The null check covers a manager whose alarm
  // was never created, and resetting the pointer keeps a second call from releasing it twice.
  UaStatus beforeShutDown() override {
    if (alarm) alarm->releaseReference();
    alarm = nullptr;
    return OpcUa_Good;
  }
  // Counts the calls that get as far as the hook and then lets the base class do the real work.
  // Requests with a wrong EventId or missing arguments must be turned away earlier, so they leave
  // the count alone.
  UaStatus OnAcknowledge(const ServiceContext& context, OpcUa::AcknowledgeableConditionType* condition,
                         const UaByteString& eventId, const UaLocalizedText& comment) override {
    ++acknowledged;
    return EventManagerBase::OnAcknowledge(context, condition, eventId, comment);
  }

  // Sets the alarm's state by hand: the value is not passed to the alarm and only picks the
  // message, so 95 gives "Level high" and 80 gives "Level normal". The alarm becomes active,
  // unacknowledged and retained whatever the value is.
  void raise(double value) {
    alarm->setActiveState(OpcUa_True);
    alarm->setAckedState(OpcUa_False);
    alarm->setRetain(OpcUa_True);
    alarm->setMessage(UaLocalizedText("en", value > 80 ? "Level high" : "Level normal"));
    UaDateTime now = UaDateTime::now();
    // Comes last so that the event carries the states and message set above. The EventId passed in
    // is empty, and tests read the one actually used from the alarm or from the event.
    alarm->triggerEvent(now, now, UaByteString());
  }
  // Fires an event that is no condition and keeps the base event type, so a filter for alarms
  // drops it. The source node decides which notifiers get it.
  void plainEvent(const UaNodeId& source, const char* text) {
    BaseEventTypeData e;
    e.setSourceNode(source);
    e.setSourceName("Plant");
    e.setMessage(UaLocalizedText("en", text));
    e.setSeverity(100);
    UaDateTime now = UaDateTime::now();
    // The event has to be prepared before it is fired. fireEvent then gets a pointer to a local
    // variable, which is valid only until this method returns.
    e.prepareNewEvent(now, now, UaByteString());
    fireEvent(&e);
  }

  // Valid from afterStartUp to beforeShutDown; the manager holds a reference of its own during
  // that time.
  OpcUa::LimitAlarmType* alarm = nullptr;
  // Atomic because the hook may run on a server thread while the test reads the count.
  std::atomic<int> acknowledged{0};
};

// A running server with the plant, one connected client and one subscription. The order of the
// members matters: they are destroyed from last to first, so the client goes while the server
// still exists, and the server goes before the directory it was started in.
struct Fixture {
  TempDir dir;
  TestConfig* config = nullptr;
  std::unique_ptr<OpcServer> app;
  PlantNodeManager* plant = nullptr;
  std::unique_ptr<TestClient> client;
  OpcUa_UInt32 subscription = 0;

  Fixture() {
    app = startServer(dir.path, "", &config);
    EXPECT_TRUE(app->start().isGood());
    plant = new PlantNodeManager;
    // The manager joins a server that is already running. Tests use plant->alarm right after the
    // constructor, so afterStartUp must be done when this returns.
    EXPECT_TRUE(app->addNodeManager(plant).isGood());
    client = std::make_unique<TestClient>(app->getServerManager()->endpointPort());
    EXPECT_TRUE(client->open());
    EXPECT_EQ(client->createAndActivate(), OpcUa_Good);
    Call<OpcUa_CreateSubscriptionRequest, OpcUa_CreateSubscriptionResponse> sub(
        &OpcUa_CreateSubscriptionRequest_EncodeableType, &OpcUa_CreateSubscriptionResponse_EncodeableType);
    // If granted as requested, a quiet subscription sends a keep-alive after about 4 x 50 = 200
    // ms, which keeps events() short when nothing arrives. The lifetime of 100 intervals gives a
    // test about 5 s between publishes before the subscription expires.
    sub.req.RequestedPublishingInterval = 50;
    sub.req.RequestedLifetimeCount = 100;
    sub.req.RequestedMaxKeepAliveCount = 4;
    sub.req.PublishingEnabled = OpcUa_True;
    EXPECT_EQ(sub.run(*client), OpcUa_Good);
    subscription = sub.resp.SubscriptionId;
  }
  UaNodeId id(const char* s) const { return plant->id(s); }

  // Creates an event item; its status, the item id in itemId.
  OpcUa_StatusCode eventItem(const UaNodeId& notifier, const std::vector<std::vector<const char*>>& selects,
                             const std::vector<El>& where, OpcUa_UInt32 clientHandle, OpcUa_UInt32* itemId = nullptr,
                             OpcUa_UInt32 attribute = OpcUa_Attributes_EventNotifier) {
    Call<OpcUa_CreateMonitoredItemsRequest, OpcUa_CreateMonitoredItemsResponse> c(
        &OpcUa_CreateMonitoredItemsRequest_EncodeableType, &OpcUa_CreateMonitoredItemsResponse_EncodeableType);
    c.req.SubscriptionId = subscription;
    c.req.TimestampsToReturn = OpcUa_TimestampsToReturn_Both;
    c.req.NoOfItemsToCreate = 1;
    c.req.ItemsToCreate =
        allocArray<OpcUa_MonitoredItemCreateRequest>(&OpcUa_MonitoredItemCreateRequest_EncodeableType, 1);
    OpcUa_MonitoredItemCreateRequest& r = c.req.ItemsToCreate[0];
    notifier.copyTo(&r.ItemToMonitor.NodeId);
    r.ItemToMonitor.AttributeId = attribute;
    r.MonitoringMode = OpcUa_MonitoringMode_Reporting;
    r.RequestedParameters.ClientHandle = clientHandle;
    // Zero leaves the queue length to the server. Tests fire two events in a row before they
    // publish, so the queue has to hold more than one.
    r.RequestedParameters.QueueSize = 0;
    r.RequestedParameters.DiscardOldest = OpcUa_True;
    void* obj = nullptr;
    OpcUa_ExtensionObject_CreateFromType(&r.RequestedParameters.Filter, &OpcUa_EventFilter_EncodeableType, &obj);
    // The new filter structure is emptied first because makeFilter starts with an Initialize,
    // which frees nothing.
    OpcUa_EventFilter_Clear(static_cast<OpcUa_EventFilter*>(obj));
    makeFilter(*static_cast<OpcUa_EventFilter*>(obj), selects, where);
    OpcUa_StatusCode s = c.run(*client);
    // A failure of the whole service call comes first, since there are then no results to read.
    // After that the status of the single item is what counts, and refused items report their
    // reason there.
    if (OpcUa_IsBad(s)) return s;
    if (c.resp.NoOfResults != 1) return OpcUa_BadUnexpectedError;
    if (itemId) *itemId = c.resp.Results[0].MonitoredItemId;
    return c.resp.Results[0].StatusCode;
  }

  struct Event {
    OpcUa_UInt32 clientHandle;
    std::vector<UaVariant> fields;
  };
  // Publishes until `count` events arrived or a few keep-alives passed.
  std::vector<Event> events(std::size_t count) {
    std::vector<Event> out;
    // Each round is one publish, and a keep-alive uses up a round as well. All events of a message
    // are taken, so more than count can come back. A test that wants to show nothing else arrives
    // asks for more than it expects and lets the rounds run out.
    for (int round = 0; round < 6 && out.size() < count; ++round) {
      Call<OpcUa_PublishRequest, OpcUa_PublishResponse> p(&OpcUa_PublishRequest_EncodeableType,
                                                          &OpcUa_PublishResponse_EncodeableType);
      if (OpcUa_IsBad(p.run(*client))) break;
      const OpcUa_NotificationMessage& m = p.resp.NotificationMessage;
      for (OpcUa_Int32 i = 0; i < m.NoOfNotificationData; ++i) {
        UaExtensionObject x(m.NotificationData[i]);
        auto* list =
            static_cast<const OpcUa_EventNotificationList*>(x.object(&OpcUa_EventNotificationList_EncodeableType));
        // list is null when the notification is not an event list, and the loop then skips it.
        for (OpcUa_Int32 k = 0; list && k < list->NoOfEvents; ++k) {
          // The client handle given to eventItem is what lets a test tell which item an event came
          // through.
          Event e{list->Events[k].ClientHandle, {}};
          for (OpcUa_Int32 f = 0; f < list->Events[k].NoOfEventFields; ++f)
            e.fields.emplace_back(list->Events[k].EventFields[f]);
          out.push_back(std::move(e));
        }
      }
    }
    return out;
  }

  // Calls a standard method, whose id is in namespace 0, on the given object. As in eventItem, a
  // failed service call is returned first and otherwise the method's own status.
  OpcUa_StatusCode call(const UaNodeId& object, OpcUa_UInt32 method, const std::vector<UaVariant>& inputs) {
    Call<OpcUa_CallRequest, OpcUa_CallResponse> c(&OpcUa_CallRequest_EncodeableType,
                                                  &OpcUa_CallResponse_EncodeableType);
    c.req.NoOfMethodsToCall = 1;
    c.req.MethodsToCall = allocArray<OpcUa_CallMethodRequest>(&OpcUa_CallMethodRequest_EncodeableType, 1);
    object.copyTo(&c.req.MethodsToCall[0].ObjectId);
    UaNodeId(method, 0).copyTo(&c.req.MethodsToCall[0].MethodId);
    c.req.MethodsToCall[0].NoOfInputArguments = static_cast<OpcUa_Int32>(inputs.size());
    // A method without arguments, such as Disable, is sent with a null array and a count of 0.
    if (!inputs.empty()) {
      c.req.MethodsToCall[0].InputArguments = static_cast<OpcUa_Variant*>(
          OpcUa_BuiltIn_AllocArray(OpcUaType_Variant, static_cast<OpcUa_Int32>(inputs.size())));
      for (std::size_t i = 0; i < inputs.size(); ++i) inputs[i].copyTo(&c.req.MethodsToCall[0].InputArguments[i]);
    }
    OpcUa_StatusCode s = c.run(*client);
    if (OpcUa_IsBad(s)) return s;
    return c.resp.NoOfResults == 1 ? c.resp.Results[0].StatusCode : OpcUa_BadUnexpectedError;
  }
};

// The tests read fields by their position in this list: 0 EventId, 1 EventType, 2 SourceName, 3
// Message, 4 the condition's node id, 5 AckedState/Id, 6 Retain. Changing the order means changing
// those indexes too.
const std::vector<std::vector<const char*>> kSelects = {{"EventId"}, {"EventType"},        {"SourceName"}, {"Message"},
                                                        {},          {"AckedState", "Id"}, {"Retain"}};

// Works only on events selected with kSelects, where the EventId comes first.
UaByteString eventIdOf(const Fixture::Event& e) {
  UaByteString id;
  e.fields[0].toByteString(id);
  return id;
}

bool boolOf(const UaVariant& v) {
  // Starts as false so that a conversion that writes nothing, as from an empty field, reads as
  // false.
  OpcUa_Boolean b = OpcUa_False;
  v.toBool(b);
  return b != OpcUa_False;
}

TEST(Events, ItemsOnNotifiersSeeTheEventsOfTheirSourcesAndPassTheirWhereClause) {
  Fixture f;
  // LimitAlarmType is derived from AlarmConditionType, so the alarm passes this filter while the
  // plain event, of the base type, does not.
  const std::vector<El> alarmsOnly = {
      {OpcUa_FilterOperator_OfType, {lit(UaVariant(UaNodeId(OpcUaId_AlarmConditionType, 0)))}}};
  ASSERT_EQ(f.eventItem(UaNodeId(OpcUaId_Server, 0), kSelects, alarmsOnly, 1), OpcUa_Good);
  ASSERT_EQ(f.eventItem(f.id("Plant"), kSelects, {}, 2), OpcUa_Good);
  ASSERT_EQ(f.eventItem(f.id("Other"), kSelects, {}, 3), OpcUa_Good);
  // Not an event notifier: a variable, an object without the notifier bit.
  EXPECT_EQ(f.eventItem(f.id("Plant.LevelHigh.Severity"), kSelects, {}, 4), OpcUa_BadAttributeIdInvalid);
  EXPECT_EQ(f.eventItem(UaNodeId(OpcUaId_ObjectsFolder, 0), kSelects, {}, 5), OpcUa_BadNotSupported);
  EXPECT_EQ(f.eventItem(f.id("Plant"), {}, {}, 6), OpcUa_BadEventFilterInvalid);

  f.plant->plainEvent(f.id("Plant"), "Shift started");
  f.plant->raise(95);
  std::vector<Fixture::Event> got = f.events(3);
  ASSERT_EQ(got.size(), 3u);
  // Handle 2 (Plant) sees both, handle 1 (Server, alarms only) the alarm; Other nothing.
  std::map<OpcUa_UInt32, int> perHandle;
  for (auto& e : got) ++perHandle[e.clientHandle];
  EXPECT_EQ(perHandle[1], 1);
  EXPECT_EQ(perHandle[2], 2);
  // Indexing the map adds a zero for a handle that got no events, so this works although handle 3
  // never appeared.
  EXPECT_EQ(perHandle[3], 0);
  for (auto& e : got) {
    ASSERT_EQ(e.fields.size(), kSelects.size());
    // Only the Server's item is looked at further, because its filter lets just the alarm through.
    // Plant's item also got the plain event, which has no condition fields to compare.
    if (e.clientHandle != 1) continue;
    UaNodeId type, condition;
    e.fields[1].toNodeId(type);
    e.fields[4].toNodeId(condition);
    EXPECT_EQ(type, UaNodeId(OpcUaId_LimitAlarmType, 0));
    EXPECT_EQ(e.fields[2].toString(), UaString("Plant"));
    UaLocalizedText message;
    e.fields[3].toLocalizedText(message);
    EXPECT_EQ(message.toString(), UaString("Level high"));
    EXPECT_EQ(condition, f.id("Plant.LevelHigh"));
    EXPECT_FALSE(boolOf(e.fields[5]));
    EXPECT_TRUE(boolOf(e.fields[6]));
    // The id the client received must be the one the alarm remembers, since Acknowledge compares
    // against that.
    EXPECT_EQ(eventIdOf(e), f.plant->alarm->getEventId());
  }
}

// Items deleted among many others: the live ones, old and new, each get
// every event once and in the order fired; the deleted ones get nothing.
// An event item follows a user change of its session: a user without the
// notifier's ReceiveEvents right gets no events, one with it gets them again.
TEST(Events, EventItemsFollowAUserChangeOfTheirSession) {
  Fixture f;
  // Issued tokens log on as operators, anonymous sessions as observers.
  f.config->logon = logonIssuedAsOperator;
  ServerManager* sm = f.app->getServerManager();
  setRoleDefaults(
      f.plant, sm,
      {{OpcUa_WellKnownRole_Observer, UaPermissionType_Browse}, {OpcUa_WellKnownRole_Operator, UaPermissionType_All}});
  // The fixture activated the session before the logon rule and the role rights were set, so it is
  // activated again as an anonymous user for them to take effect.
  ASSERT_EQ(activateAs(*f.client, nullptr), OpcUa_Good);
  // The right is checked when the item is created, not only when an event is delivered.
  EXPECT_EQ(f.eventItem(f.id("Plant"), kSelects, {}, 1), OpcUa_BadUserAccessDenied);
  ASSERT_EQ(activateAs(*f.client, "operator"), OpcUa_Good);
  ASSERT_EQ(f.eventItem(f.id("Plant"), kSelects, {}, 2), OpcUa_Good);
  f.plant->plainEvent(f.id("Plant"), "as operator");
  EXPECT_EQ(f.events(1).size(), 1u);

  ASSERT_EQ(activateAs(*f.client, nullptr), OpcUa_Good);
  f.plant->plainEvent(f.id("Plant"), "as observer");
  // The item still exists, but its session's user may no longer receive events. events(1)
  // publishes until its rounds run out, so a late event would be seen.
  EXPECT_EQ(f.events(1).size(), 0u);
  ASSERT_EQ(activateAs(*f.client, "operator"), OpcUa_Good);
  f.plant->plainEvent(f.id("Plant"), "operator again");
  std::vector<Fixture::Event> got = f.events(1);
  // Exactly one event, and the message below shows which: the one fired while the observer was
  // logged on is dropped, not kept until the operator is back.
  ASSERT_EQ(got.size(), 1u);
  UaLocalizedText message;
  got[0].fields[3].toLocalizedText(message);
  EXPECT_EQ(message.toString(), UaString("operator again"));
}

TEST(Events, EventsReachEveryLiveItemInOrderAfterManyWereDeleted) {
  Fixture f;
  std::map<OpcUa_UInt32, OpcUa_UInt32> itemOf;  // client handle -> item id
  // Handles from and to are both included. The pointer into the map stays valid while more handles
  // are added, because map entries do not move.
  auto create = [&](OpcUa_UInt32 from, OpcUa_UInt32 to) {
    for (OpcUa_UInt32 h = from; h <= to; ++h)
      ASSERT_EQ(f.eventItem(f.id("Plant"), kSelects, {}, h, &itemOf[h]), OpcUa_Good);
  };
  create(1, 200);
  Call<OpcUa_DeleteMonitoredItemsRequest, OpcUa_DeleteMonitoredItemsResponse> del(
      &OpcUa_DeleteMonitoredItemsRequest_EncodeableType, &OpcUa_DeleteMonitoredItemsResponse_EncodeableType);
  del.req.SubscriptionId = f.subscription;
  del.req.NoOfMonitoredItemIds = 150;  // the first 150 but every fourth
  del.req.MonitoredItemIds = static_cast<OpcUa_UInt32*>(OpcUa_BuiltIn_AllocArray(OpcUaType_UInt32, 150));
  std::set<OpcUa_UInt32> deleted;
  // Worked through: of handles 1 to 196, 49 are multiples of four and stay, which gives 147 to
  // delete. Handles 197 to 199 bring that to 150 and end the loop, so 200 stays as well and 50 of
  // the first 200 items live on.
  for (OpcUa_UInt32 h = 1, k = 0; k < 150; ++h)
    if (h % 4 != 0 || h > 196) {
      del.req.MonitoredItemIds[k++] = itemOf[h];
      deleted.insert(h);
    }
  ASSERT_EQ(del.run(*f.client), OpcUa_Good);
  ASSERT_EQ(del.resp.NoOfResults, 150);
  for (OpcUa_Int32 i = 0; i < del.resp.NoOfResults; ++i) EXPECT_EQ(del.resp.Results[i], OpcUa_Good);
  // New items are created after the deletion, so old and new ones have to work side by side.
  create(201, 400);
  // 400 items created less 150 deleted leaves 250, so the two events below make 500 notifications.
  // events() allows six publishes, so they have to arrive in large batches.
  const std::size_t live = itemOf.size() - deleted.size();

  f.plant->plainEvent(f.id("Plant"), "first");
  f.plant->plainEvent(f.id("Plant"), "second");
  std::vector<Fixture::Event> got = f.events(2 * live);
  ASSERT_EQ(got.size(), 2 * live);
  std::map<OpcUa_UInt32, std::vector<UaString>> perHandle;
  for (auto& e : got) {
    ASSERT_EQ(e.fields.size(), kSelects.size());
    UaLocalizedText message;
    e.fields[3].toLocalizedText(message);
    perHandle[e.clientHandle].push_back(message.toString());
  }
  // Has to be checked before the loop below, where perHandle[h] would add an entry for a handle
  // that got nothing.
  EXPECT_EQ(perHandle.size(), live);
  for (auto& [h, item] : itemOf) {
    if (deleted.count(h)) {
      EXPECT_EQ(perHandle.count(h), 0u) << h;
      continue;
    }
    // Comparing the whole list checks three things at once: nothing missing, nothing twice, and
    // the order in which the events were fired.
    EXPECT_EQ(perHandle[h], (std::vector<UaString>{UaString("first"), UaString("second")})) << h;
  }
}

TEST(Events, AcknowledgeChecksTheEventIdAndEndsInTheNodeManagersHook) {
  Fixture f;
  ASSERT_EQ(f.eventItem(UaNodeId(OpcUaId_Server, 0), kSelects, {}, 1), OpcUa_Good);
  f.plant->raise(95);
  std::vector<Fixture::Event> got = f.events(1);
  ASSERT_EQ(got.size(), 1u);
  // Kept apart because got is replaced further down, while this id is still needed for later
  // calls.
  const UaByteString eventId = eventIdOf(got[0]);
  const UaVariant comment(UaLocalizedText("en", "seen"));
  const UaNodeId alarm = f.id("Plant.LevelHigh");

  UaByteString wrong = eventId;
  // Sixteen bytes, the length of a real EventId, so the refusal is due to the content and not the
  // length.
  OpcUa_Byte bytes[16] = {1};
  wrong.setByteString(16, bytes);
  EXPECT_EQ(f.call(alarm, OpcUaId_AcknowledgeableConditionType_Acknowledge, {UaVariant(wrong), comment}),
            OpcUa_BadEventIdUnknown);
  EXPECT_EQ(f.call(alarm, OpcUaId_AcknowledgeableConditionType_Acknowledge, {UaVariant(eventId)}),
            OpcUa_BadArgumentsMissing);
  // Neither the wrong id nor the missing comment may get as far as the node manager.
  EXPECT_EQ(f.plant->acknowledged.load(), 0);
  EXPECT_EQ(f.call(alarm, OpcUaId_AcknowledgeableConditionType_Acknowledge, {UaVariant(eventId), comment}), OpcUa_Good);
  EXPECT_EQ(f.plant->acknowledged.load(), 1);
  EXPECT_TRUE(f.plant->alarm->getAckedState());
  EXPECT_EQ(f.plant->alarm->getComment().toString(), UaString("seen"));
  // The acknowledgement is announced with an event of its own.
  got = f.events(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(boolOf(got[0].fields[5]));
  // Uses the id of the newest event, so the check of the EventId passes and the refusal comes from
  // the state: the alarm is already acknowledged.
  EXPECT_EQ(f.call(alarm, OpcUaId_AcknowledgeableConditionType_Acknowledge, {UaVariant(eventIdOf(got[0])), comment}),
            OpcUa_BadConditionBranchAlreadyAcked);
  // Disabled conditions refuse the methods and fire nothing more.
  EXPECT_EQ(f.call(alarm, OpcUaId_ConditionType_Disable, {}), OpcUa_Good);
  EXPECT_EQ(f.call(alarm, OpcUaId_ConditionType_Disable, {}), OpcUa_BadConditionAlreadyDisabled);
  // The id is again the newest one, which leaves the disabled state as the reason for the refusal.
  EXPECT_EQ(f.call(alarm, OpcUaId_ConditionType_AddComment, {UaVariant(eventIdOf(got[0])), comment}),
            OpcUa_BadConditionDisabled);
  EXPECT_EQ(f.call(alarm, OpcUaId_ConditionType_Enable, {}), OpcUa_Good);
  // Condition methods on an object that is no condition.
  EXPECT_NE(f.call(f.id("Plant"), OpcUaId_AcknowledgeableConditionType_Acknowledge, {UaVariant(eventId), comment}),
            OpcUa_Good);
}

TEST(Events, ConditionFieldsAreHeldByTheStoreAndTheConditionOnly) {
  Fixture f;
  for (const char* field : {"Severity", "Retain", "Message"}) {
    // The look-up adds a reference that the test must release, and the count is read while it is
    // still held.
    UaNode* node = f.plant->getNode(OpcUa::childNodeId(f.id("Plant.LevelHigh"), UaString(field)));
    ASSERT_NE(node, nullptr) << field;
    EXPECT_EQ(node->ReferenceCounter::referenceCount(), 3)
        << field << ": the store's, the condition's and this look-up's";
    node->releaseReference();
  }
}

TEST(Events, ConditionRefreshSendsTheRetainedConditionsBetweenStartAndEnd) {
  Fixture f;
  OpcUa_UInt32 item = 0;
  ASSERT_EQ(f.eventItem(UaNodeId(OpcUaId_Server, 0), kSelects, {}, 1, &item), OpcUa_Good);
  f.plant->raise(95);
  // Takes the alarm's own event off the queue first, so that the three events read after each
  // refresh come from the refresh alone.
  ASSERT_EQ(f.events(1).size(), 1u);
  // Both methods must give the same sequence here. ConditionRefresh takes the subscription only,
  // ConditionRefresh2 also the id of the one item to refresh.
  for (OpcUa_UInt32 method : {OpcUaId_ConditionType_ConditionRefresh, OpcUaId_ConditionType_ConditionRefresh2}) {
    std::vector<UaVariant> in{UaVariant(f.subscription)};
    if (method == OpcUaId_ConditionType_ConditionRefresh2) in.emplace_back(item);
    // Refresh is called on the ConditionType node itself, not on a condition, because it covers
    // the retained conditions as a whole.
    ASSERT_EQ(f.call(UaNodeId(OpcUaId_ConditionType, 0), method, in), OpcUa_Good);
    std::vector<Fixture::Event> got = f.events(3);
    ASSERT_EQ(got.size(), 3u);
    UaNodeId types[3];
    for (int i = 0; i < 3; ++i) got[static_cast<std::size_t>(i)].fields[1].toNodeId(types[i]);
    // The order matters: a client takes what arrives between start and end as the current state of
    // the conditions.
    EXPECT_EQ(types[0], UaNodeId(OpcUaId_RefreshStartEventType, 0));
    EXPECT_EQ(types[1], UaNodeId(OpcUaId_LimitAlarmType, 0));
    EXPECT_EQ(types[2], UaNodeId(OpcUaId_RefreshEndEventType, 0));
  }
  EXPECT_EQ(f.call(UaNodeId(OpcUaId_ConditionType, 0), OpcUaId_ConditionType_ConditionRefresh,
                   {UaVariant(OpcUa_UInt32(999))}),
            OpcUa_BadSubscriptionIdInvalid);
  // A condition with Retain false is no longer refreshed.
  f.plant->alarm->setRetain(OpcUa_False);
  UaDateTime now = UaDateTime::now();
  // Announces the change of Retain as an ordinary event, which is read before the refresh so that
  // it is not counted with it.
  f.plant->alarm->triggerEvent(now, now, UaByteString());
  ASSERT_EQ(f.events(1).size(), 1u);
  ASSERT_EQ(
      f.call(UaNodeId(OpcUaId_ConditionType, 0), OpcUaId_ConditionType_ConditionRefresh, {UaVariant(f.subscription)}),
      OpcUa_Good);
  // Asks for three so that publishing goes on after the second event. Only the start and end
  // events may come, with no alarm between them.
  EXPECT_EQ(f.events(3).size(), 2u);
}

}  // namespace events_test
}  // namespace
