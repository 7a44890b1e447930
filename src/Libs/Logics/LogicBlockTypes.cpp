/* Every block type code the engine knows, by code. A type whose source is
 * not in the tree yet has no Initialize and is refused like an unknown
 * code; adding a type is its source and its function here. */
#include "Libs/Logics/Blocks/AlarmCondition/AlarmConditionBlocks.h"
#include "Libs/Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Libs/Logics/Blocks/Booking/BookingBlocks.h"
#include "Libs/Logics/Blocks/Clock/ClockBlocks.h"
#include "Libs/Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Libs/Logics/Blocks/Control/ControlBlocks.h"
#include "Libs/Logics/Blocks/Dimmer/Dimmer.h"
#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"
#include "Libs/Logics/Blocks/IOBoard/IOBoardBlocks.h"
#include "Libs/Logics/Blocks/Scheduling/SchedulingBlocks.h"
#include "Libs/Logics/Blocks/Signal/SignalBlocks.h"
#include "Libs/Logics/Blocks/Solar/Sun.h"
#include "Libs/Logics/Blocks/Stage/StageBlocks.h"
#include "Libs/Logics/Blocks/Switching/SwitchingBlocks.h"
#include "Libs/Logics/Blocks/Text/TextBlocks.h"
#include "Libs/Logics/Blocks/Timer/TimerBlocks.h"
#include "Libs/Logics/LogicBlock.h"

// Each row ties a numeric code to a name and to that type's Initialize function. The code is the
// lookup key, so it has to stay unique: with two rows of one code the first would win and the
// second would never be reached. The rows stand in ascending order, but the search does not rely
// on it, so a new row works at any place. Gaps are normal, for example 605 between 604 and 606.
// Code 0 is a real type, so 0 cannot serve as a mark for "no type".
static const LogicBlockType s_Types[] = {
    {0, "InlinePage", Logics_InlinePage_Initialize},
    {2, "BooleanInput", Logics_BooleanInput_Initialize},
    {3, "BooleanOutput", Logics_BooleanOutput_Initialize},
    {4, "DecimalInput", Logics_DecimalInput_Initialize},
    {5, "DecimalOutput", Logics_DecimalOutput_Initialize},
    {6, "StringInput", Logics_StringInput_Initialize},
    {7, "StringOutput", Logics_StringOutput_Initialize},
    {101, "DigitalInput", Logics_DigitalInput_Initialize},
    {102, "AnalogInput", Logics_AnalogInput_Initialize},
    {103, "DigitalOutput", Logics_DigitalOutput_Initialize},
    {104, "AnalogOutput", Logics_AnalogOutput_Initialize},
    {105, "RGB", Logics_RGB_Initialize},
    {106, "InternalDigtalOutput", Logics_InternalDigtalOutput_Initialize},
    {201, "AND", Logics_AND_Initialize},
    {202, "OR", Logics_OR_Initialize},
    {203, "XOR", Logics_XOR_Initialize},
    {204, "NOT", Logics_NOT_Initialize},
    {301, "ToggleSwitch", Logics_ToggleSwitch_Initialize},
    {302, "DecimalSelector", Logics_DecimalSelector_Initialize},
    {303, "StringSelector", Logics_StringSelector_Initialize},
    {304, "Inverter", Logics_Inverter_Initialize},
    {305, "BinaryAlarm", Logics_BinaryAlarm_Initialize},
    {306, "BinarySequencer", Logics_BinarySequencer_Initialize},
    {307, "Dimmer", Logics_Dimmer_Initialize},
    {308, "OnOff", Logics_OnOff_Initialize},
    {309, "16Bitstate", Logics_16Bitstate_Initialize},
    {310, "Sequencer", Logics_Sequencer_Initialize},
    {311, "Hand0Auto", Logics_Hand0Auto_Initialize},
    {501, "SecondsToString", Logics_SecondsToString_Initialize},
    {502, "Alarm", Logics_Alarm_Initialize},
    {503, "Converter", Logics_Converter_Initialize},
    {504, "TimeToString", Logics_TimeToString_Initialize},
    {505, "Memory", Logics_Memory_Initialize},
    {506, "StringConcat", Logics_StringConcat_Initialize},
    {601, "Timer", Logics_Timer_Initialize},
    {602, "Pulser", Logics_Pulser_Initialize},
    {603, "SystemTime", Logics_SystemTime_Initialize},
    {604, "SystemMonotonic", Logics_SystemMonotonic_Initialize},
    {606, "PWM", Logics_PWM_Initialize},
    {607, "IncreaseDecrease", Logics_IncreaseDecrease_Initialize},
    {608, "KQZBokning", Logics_KQZBokning_Initialize},
    {609, "Solar", Logics_Solar_Initialize},
    {610, "MultiStage", Logics_MultiStage_Initialize},
    {611, "TimeCounter", Logics_TimeCounter_Initialize},
    {612, "TimeSinceBoot", Logics_TimeSinceBoot_Initialize},
    {613, "TimeSinceStart", Logics_TimeSinceStart_Initialize},
    {614, "MinOnMinOff", Logics_MinOnMinOff_Initialize},
    {615, "PreheatPlanner", Logics_PreheatPlanner_Initialize},
    {701, "Math", Logics_Math_Initialize},
    {702, "If", Logics_If_Initialize},
    {703, "Span", Logics_Span_Initialize},
    {704, "Min", Logics_Min_Initialize},
    {705, "Max", Logics_Max_Initialize},
    {706, "PulseCounter", Logics_PulseCounter_Initialize},
    {707, "Dewpoint", Logics_Dewpoint_Initialize},
    {708, "Constant", Logics_Constant_Initialize},
    {709, "Damper", Logics_Damper_Initialize},
    {710, "AnalogScaler", Logics_AnalogScaler_Initialize},
    {711, "Average", Logics_Average_Initialize},
    {712, "InstantaneousCounter", Logics_InstantaneousCounter_Initialize},
    {713, "SineWave", Logics_SineWave_Initialize},
    {714, "AnalogFilter", Logics_AnalogFilter_Initialize},
    {801, "AdvancedSchedule", Logics_AdvancedSchedule_Initialize},
    {1001, "Thermostat", Logics_Thermostat_Initialize},
    {1003, "PIDRegulator", Logics_PIDRegulator_Initialize},
    {1101, "SerialCarrier", Logics_SerialCarrier_Initialize},
    {1102, "TCPCarrier", Logics_TCPCarrier_Initialize},
    {1112, "wComDataLink", Logics_wComDataLink_Initialize},
    {1114, "UDPDataLink", Logics_UDPDataLink_Initialize},
    {1121, "wComNetwork", Logics_wComNetwork_Initialize},
    {1303, "AnalogAlarm", Logics_AnalogAlarm_Initialize},
    {1304, "MoldRisk", Logics_MoldRisk_Initialize},
    {1401, "Spotprice", Logics_Spotprice_Initialize},
    {1402, "SpotpriceDisplacement", Logics_SpotpriceDisplacement_Initialize},
    {1403, "SpotpriceSelector", Logics_SpotpriceSelector_Initialize},
    {1601, "Weather", Logics_Weather_Initialize},
};

// Walks the table from its first row and returns the row whose code equals the argument. Code 204
// passes the sixteen rows from 0 to 203 and returns the seventeenth, NOT; code 605 equals no row
// and gives null. The result points into the static table, so it stays valid for the whole run,
// must not be freed, and is the same pointer each time for one code. Nothing is written and no
// set-up is needed before the first call.
const LogicBlockType *LogicBlockType_Find(uint32_t code)
{
    // The loop variable has to be a reference, because its address is what the function returns.
    // With a plain copy, &type would point to a local that is gone after the return, and the
    // caller would read dead memory.
    for (const LogicBlockType &type : s_Types)
        if (type.code == code)
            return &type;
    // Reached once no row matched. Callers have to test for null before they read a field of the
    // result. Code 0 does not end here, as it finds InlinePage.
    return nullptr;
}
