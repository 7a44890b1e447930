/* Every block type code the engine knows, by code. A type whose source is
 * not in the tree yet has no Initialize and is refused like an unknown
 * code; adding a type is its source and its function here. */
#include "Libs/Logics/Blocks/Booking/BookingBlocks.h"
#include "Libs/Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"
#include "Libs/Logics/Blocks/Scheduling/SchedulingBlocks.h"
#include "Libs/Logics/LogicBlock.h"

static const LogicBlockType s_Types[] = {
    {0, "InlinePage", Logics_InlinePage_Initialize},
    {2, "BooleanInput", Logics_BooleanInput_Initialize},
    {3, "BooleanOutput", Logics_BooleanOutput_Initialize},
    {4, "DecimalInput", Logics_DecimalInput_Initialize},
    {5, "DecimalOutput", Logics_DecimalOutput_Initialize},
    {6, "StringInput", Logics_StringInput_Initialize},
    {7, "StringOutput", Logics_StringOutput_Initialize},
    {101, "DigitalInput", nullptr},
    {102, "AnalogInput", nullptr},
    {103, "DigitalOutput", nullptr},
    {104, "AnalogOutput", nullptr},
    {105, "RGB", nullptr},
    {106, "InternalDigtalOutput", nullptr},
    {201, "AND", Logics_AND_Initialize},
    {202, "OR", Logics_OR_Initialize},
    {203, "XOR", Logics_XOR_Initialize},
    {204, "NOT", Logics_NOT_Initialize},
    {301, "ToggleSwitch", nullptr},
    {302, "DecimalSelector", nullptr},
    {303, "StringSelector", nullptr},
    {304, "Inverter", nullptr},
    {305, "BinaryAlarm", nullptr},
    {306, "BinarySequencer", nullptr},
    {307, "Dimmer", nullptr},
    {308, "OnOff", nullptr},
    {309, "16Bitstate", nullptr},
    {310, "Sequencer", nullptr},
    {311, "Hand0Auto", nullptr},
    {501, "SecondsToString", nullptr},
    {502, "Alarm", Logics_Alarm_Initialize},
    {503, "Converter", nullptr},
    {504, "TimeToString", nullptr},
    {505, "Memory", nullptr},
    {506, "StringConcat", nullptr},
    {601, "Timer", nullptr},
    {602, "Pulser", nullptr},
    {603, "SystemTime", nullptr},
    {604, "SystemMonotonic", nullptr},
    {606, "PWM", nullptr},
    {607, "IncreaseDecrease", nullptr},
    {608, "KQZBokning", Logics_KQZBokning_Initialize},
    {609, "Solar", nullptr},
    {610, "MultiStage", nullptr},
    {611, "TimeCounter", nullptr},
    {612, "TimeSinceBoot", nullptr},
    {613, "TimeSinceStart", nullptr},
    {614, "MinOnMinOff", nullptr},
    {615, "PreheatPlanner", Logics_PreheatPlanner_Initialize},
    {701, "Math", nullptr},
    {702, "If", nullptr},
    {703, "Span", nullptr},
    {704, "Min", nullptr},
    {705, "Max", nullptr},
    {706, "PulseCounter", nullptr},
    {707, "Dewpoint", nullptr},
    {708, "Constant", nullptr},
    {709, "Damper", nullptr},
    {710, "AnalogScaler", nullptr},
    {711, "Average", nullptr},
    {712, "InstantaneousCounter", nullptr},
    {713, "SineWave", nullptr},
    {714, "AnalogFilter", nullptr},
    {801, "AdvancedSchedule", Logics_AdvancedSchedule_Initialize},
    {1001, "Thermostat", nullptr},
    {1003, "PIDRegulator", nullptr},
    {1101, "SerialCarrier", Logics_SerialCarrier_Initialize},
    {1102, "TCPCarrier", Logics_TCPCarrier_Initialize},
    {1112, "wComDataLink", Logics_wComDataLink_Initialize},
    {1114, "UDPDataLink", Logics_UDPDataLink_Initialize},
    {1121, "wComNetwork", Logics_wComNetwork_Initialize},
    {1303, "AnalogAlarm", nullptr},
    {1304, "MoldRisk", nullptr},
    {1401, "Spotprice", nullptr},
    {1402, "SpotpriceDisplacement", nullptr},
    {1403, "SpotpriceSelector", nullptr},
    {1601, "Weather", nullptr},
};

const LogicBlockType *LogicBlockType_Find(uint32_t code)
{
    for (const LogicBlockType &type : s_Types)
        if (type.code == code)
            return &type;
    return nullptr;
}
