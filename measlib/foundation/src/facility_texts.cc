// HRESULT texts of the signal-processing facilities (condition monitoring,
// filter, power monitoring, weighing, analytics, analytics vision).
#include "facility_texts_internal.h"

#include <cstddef>
#include <iterator>

#include "measlib/foundation/error_codes.h"

namespace QvMeasSrv::Detail {
namespace {

struct FacilityRow {
    std::uint32_t value;
    const char* text;
};

constexpr FacilityRow kConditionMonitoringRows[] = {
    {0x98510100, "General logic error"},
    {0x98510101, "Internal assumptions are violated"},
    {0x98510102, "Function is not yet implemented"},
    {0x98510110, "Algorithm was not initialized correctly"},
    {0x98510111, "Window function was not initialized correctly"},
    {0x98510122, "An invalid object ID was passed"},
    {0x98510123, "A null handle was passed"},
    {0x98510124, "An invalid type of handle was passed"},
    {0x98510125, "The operation is invalid for object state"},
    {0x98510126, "It was not possible to assign a new object ID"},
    {0x98510127, "There is already an allocated instance"},
    {0x985101FF, "Logic error category bitmask"},
    {0x98511000, "General configuration error"},
    {0x98511100, "Memory allocation failed"},
    {0x98511800, "Configuration parameter is not valid"},
    {0x98511900, "Configuration parameter is out of range"},
    {0x98511901, "Parameter is not power of two as required"},
    {0x98511902, "The FFT length is zero or smaller and needs to be positive"},
    {0x98511903, "FDecibelThreshold is too small), which would cause underflow"},
    {0x98511904, "FLogThreshold is too small), which would cause underflow"},
    {0x98511B05, "FLogThreshold is too small), which would cause underflow"},
    {0x98511905, "NInLength value must be at least two"},
    {0x98511906, "NInLength is not an even number"},
    {0x98511907, "NFrameShift is not at least one"},
    {0x98511908, "NOutWindowLength is not even"},
    {0x98511909, "Window function not suitable for reconstruction"},
    {0x9851190A, "FFT length is less than two which is needed here"},
    {0x9851190B, "Window length is not an even number"},
    {0x9851190C, "FFT length is not an even number"},
    {0x9851190D, "NChannels is smaller than one"},
    {0x9851190E, "NBins is smaller than one"},
    {0x9851190F, "Lower limit is not smaller than upper limit"},
    {0x98511910, "Scaling type is not known"},
    {0x98511911, "Quantile argument outside [0 .. 1]"},
    {0x98511912, "Thresholds must be in ascending order"},
    {0x98511913, "More threshold values than configured"},
    {0x98511914, "Integration limit is too low"},
    {0x98511915, "Integration limit is too high"},
    {0x98511916, "Integration limits are inconsistent"},
    {0x98511917, "Sample rate is zero or negative"},
    {0x98511918, "Number of classes is too small"},
    {0x98511919, "FStdThreshold is too small), which would cause underflow"},
    {0x9851191A, "Passed time constant is too small"},
    {0x9851191B, "Internal filtering type not implemented"},
    {0x9851191C, "Number of bands is larger than configured maximum"},
    {0x9851191D, "Resolution parameter must be larger than zero"},
    {0x9851191E, "Configured interval must have positive span"},
    {0x9851191F, "Sample rate for channel is smaller than base frame rate"},
    {0x98511920, "Base frame rate is not positive"},
    {0x98511921, "Fraction value not in range from 0 to 1"},
    {0x98511922, "Resolution value must not be negative or zero"},
    {0x98511923, "Frequency value must be positive"},
    {0x98511924, "Sample rate must be equal or larger than frame rate"},
    {0x98511925, "Sample rate must be integer multiple of frame rate"},
    {0x98511926, "Line number must be larger than zero"},
    {0x98511927, "Number of averaged cases must be larger than zero"},
    {0x98511928, "The granularity parameter must be larger than zero"},
    {0x98511929, "Background processing is requested but a background task is missing"},
    {0x9851192A, "NDataStreams is smaller than one"},
    {0x9851192B, "Sequence must be monotonous ascending"},
    {0x98511A10, "Configuration parameter has wrong type"},
    {0x98511A20, "Parameter id was not found"},
    {0x98511A30, "Parameter cannot be changed by online change"},
    {0x98511B00, "Parameter dependency not met"},
    {0x98511B01, "Window length larger than FFT length"},
    {0x98511B02, "Difference between window length and FFT length not even"},
    {0x98511B03, "NFrameShift is larger than nInLength"},
    {0x98511B04, "NOutWindowLength is larger than nInLength"},
    {0x98511FFF, "General configuration error category bitmask"},
    {0x98512000, "General runtime error"},
    {0x98512020, "Algorithm called with wrong signature"},
    {0x98512021, "Illegal data buffer"},
    {0x98512022, "Illegal size of subarray"},
    {0x98512023, "Illegal input signature"},
    {0x98512024, "Input data has illegal argument number"},
    {0x98512025, "Input data has illegal number of dimensions"},
    {0x98512026, "Input data has illegal shape"},
    {0x98512027, "Illegal value in input data stream"},
    {0x98512028, "Illegal element type of input data stream"},
    {0x98512029, "Input data has illegal shape of Zero"},
    {0x9851202A, "Parameters of objects do not match"},
    {0x9851202B, "No multiarray passed as input parameter"},
    {0x9851202C, "Multiarray has no data (product of dimension sizes is zero)"},
    {0x98512036, "Multiarray has no data (product of dimension sizes is zero)"},
    {0x98512030, "General invalid output buffer parameters"},
    {0x98512031, "Output data has illegal argument number"},
    {0x98512032, "Output buffer has illegal number of dimensions"},
    {0x98512033, "Output buffer has illegal shape"},
    {0x98512034, "Illegal element type of output data buffer"},
    {0x98512035, "No multiarray passed as output parameter"},
    {0x9851203F, "Signature error category bitmask"},
    {0x98512040, "General floating point error during computation"},
    {0x98512041, "Division by zero attempted"},
    {0x98512042, "Overflow in computation"},
    {0x98512043, "Arithmetic underflow"},
    {0x98512044, "Result is no real number"},
    {0x98512045, "Logarithm of zero attempted"},
    {0x9851204F, "General floating point error category bitmask"},
    {0x98512050, "Cannot compute useful result now (e.g.), variance from single sample)"},
    {0x98512051, "Amount of valid data is insufficient for evaluation"},
    {0x98512052, "A classification method was invoked without prior training"},
    {0x98512053, "The maximum recursion depth of an algorithm was exceeded"},
    {0x98512054, "Amount of available router memory was exceeded"},
    {0x98512055, "Angular interval too small for resampling step"},
    {0x98512056, "Input data is not monotonous as required"},
    {0x98512057, "Sampling is insufficient"},
    {0x98512058, "No convergent result due to algorithmic error"},
    {0x98512059, "The granularity of an iterative implementation is not sufficient to analyse input"},
    {0x9851205A, "The maximum computation time has exceeded"},
    {0x98512360, "Error in general OS call"},
    {0x9851236F, "OS call error bitmask"},
    {0x98512370, "I/O operation failed (e.g. file operation)"},
    {0x98512371, "Failure on attempt to open file"},
    {0x98512372, "Failure on attempt to read from filee"},
    {0x98512373, "Failure on attempt to write to file"},
    {0x98512374, "Failure on attempt to close file"},
    {0x98512375, "File is in bad state for operation"},
    {0x9851237F, "I/O error category bitmask"},
    {0x98512400, "Error in communication with CM service"},
    {0x98512410, "CM service usage errors"},
    {0x98512411, "The KPW service has insufficient resources"},
    {0x98512412, "The maximum number of handles is exhausted"},
    {0x98512413, "No instance with this handle is currently registered"},
    {0x98512414, "Illegal request: this handle was already freed"},
    {0x98512415, "Illegal request: this handle is already used"},
    {0x9851241F, "CM service usage error category bitmask"},
    {0x98512420, "Protocol error (internal error in communication)"},
    {0x98512421, "Logic error: no function with this class id is known"},
    {0x98512422, "Illegal request to service"},
    {0x98512423, "Illegal syntax in request"},
    {0x98512424, "The handle number is inconsistent by internal checks"},
    {0x98512425, "A nullptr pointer was passed to store return values"},
    {0x98512426, "The used parameter ID is unknown"},
    {0x98512427, "Type of passed value does not match"},
    {0x98512428, "Protocol error due to client / server mismatch"},
    {0x98512429, "KPW read buffer is too small to pass return data correctly"},
    {0x9851242A, "KPW write buffer is too small to pass argument data correctly"},
    {0x9851242B, "Logic error: no action with this code is known"},
    {0x9851242F, "Protocol error category bitmask"},
    {0x985124FF, "CM server error category bitmask"},
    {0x98512FFF, "General runtime error category bitmask"},
};

constexpr FacilityRow kFilterRows[] = {
    {0xA5321001, "Not enough router memory available - could not allocate dynamic memory"},
    {0xA5322001, "Error during configuration. No router memory available. Check size of router memory"},
    {0xA5322002, "Error during configuration. Invalid Pointer during configuration"},
    {0xA5322003, "Error during configuration. T1 must be greater than zero"},
    {0xA5322004, "Error during configuration. Samplerate must be greater than zero and smaller than 1001"},
    {0xA5322005,
     "Error during configuration. Cutoff must be greater than zero and smaller than fSamplingrate/2"},
    {0xA5322006,
     "Error during configuration. Bandwidth must be greater than zero and smaller than fSamplingrate/2 - "
     "cutoff"},
    {0xA5322007, "Error during configuration. Passbandripple must be greater than zero"},
    {0xA5322008, "Error during configuration. Stopbandripple must be greater than zero"},
    {0xA5322009, "Error during configuration. Channelsize must be greater than zero and smaller than 101"},
    {0xA532200A, "Error during configuration. Oversamples must be greater than zero"},
    {0xA532200B,
     "Error during configuration. Filter order has to be between 1 and 10/20 (band pass and band stop/ low "
     "pass and high pass)"},
    {0xA532200C,
     "Error during configuration. nCoefficientArraySize_A and nCoefficientArraySize_B must be equal and "
     "greater than seven"},
    {0xA532200D, "Error during configuration. pCoefficientArrayAdr_A is an invalid pointer"},
    {0xA532200E, "Error during configuration. A0 coefficient cant be zero due zero devision"},
    {0xA532200F, "Error during configuration. pCoefficientArrayAdr_B is an invalid pointer"},
    {0xA5322010, "Error during configuration. Kp must be greater than zero"},
    {0xA5322011, "Error during configuration. SamplesToFilter must be greater than zero"},
    {0xA5322012, "Error during configuration. T2 must be greater than zero"},
    {0xA5322013, "Error during configuration. T3 must be greater than zero"},
    {0xA5322014, "Error during configuration. nOrder must be greater than zero and smaller than eleven"},
    {0xA5322015,
     "Error during configuration. nInitialResultSize must be 0, 8, (OrderB + OrderA)*8 or (OrderB + "
     "OrderA)*nChannels*8"},
    {0xA5322016, "Error during configuration. Invalid eFilterName"},
    {0xA5322017, "Error during configuration. Invalid eFilterType"},
    {0xA5322018,
     "Error during configuration. bReset = false is only allowed if the following filter structure member do "
     "not change: nCoefficientArraySize_A, nCoefficientArraySize_B, nChannels and nOversamples"},
    {0xA5322019, "Error during configuration. nCoefficientArraySize_Sos must be a multiple of 48"},
    {0xA532201A, "Error during configuration. pCoefficientArrayAdr_Sos is an invalid pointer"},
    {0xA532201B,
     "Error during configuration. Filter parameter lead to an unstable filter, please choose other filter "
     "parameter"},
    {0xA532201C,
     "Error during configuration. bReset = false is only allowed if the following filter structure member do "
     "not change: nCoefficientArraySize_Sos, nChannels and nOversamples"},
    {0xA532201D,
     "Error during configuration.nInitialValuesSize must be 0, 8, (number of biquads) * 4 * 8 or (number of "
     "biquads) * 4 * nChannels*8"},
    {0xA532201E,
     "Error during configuration. Notch frequency must be greater than zero and smaller than "
     "fSamplingrate/2"},
    {0xA532201F, "Error during configuration. The Quality factor Q must be greater than zero"},
    {0xA5322020, "Error during configuration. The damping factor theta must be greater than zero"},
    {0xA5322021,
     "Error during configuration. fTt must be greater than zero and a multiple of 1/fSamplingRate"},
    {0xA5322022, "Error during configuration. fDeltaMax must be equal or greater than zero"},
    {0xA5322023, "Error during configuration. Invalid parameter value"},
    {0xA5323001, "Error during runtime. No router memory available. Check size of router memory"},
    {0xA5323002, "Error during runtime. Missing Configruation"},
    {0xA5323003, "Error during runtime. Cyclic caller is assigned. Methods can not be called"},
    {0xA5323004, "Error during runtime. Size of fIn Array doesnt match with nOversamples*nChannels"},
    {0xA5323005, "Error during runtime. Size of fOut Array cant be smaller than fIn Array Size"},
    {0xA5323006, "Error during runtime. A nullpointer has been allocated @ pIn"},
    {0xA5323007, "Error during runtime. A nullpointer has been allocated @ pOut"},
    {0xA5323008, "Error during runtime. A nullpointer has been allocated @ pFilterActive"},
    {0xA5323009,
     "Error during runtime. Size of FilterActive array does not match with nOversamples*nChannels"},
    {0xA532300A, "Error during runtime. A nullpointer has been allocated @ pFilterActiveTimestamps"},
    {0xA532300B,
     "Error during runtime. Size of FilterActiveTimestamps array does not match with nOversamples*nChannels"},
};

constexpr FacilityRow kPowerMonitoringRows[] = {
    {0xA3181001, "Invalid own ID in configuration"},
    {0xA3181002, "Invalid transfer destination IDs were allocated"},
    {0xA3181003, "Invalid number of MultiArrays which should be initialized for results"},
    {0xA3181004, "Invalid timeout, see documentation"},
    {0xA3181005, "Initialization has not been processed successfully"},
    {0xA3181006, "Illegal parameter"},
    {0xA3181007, "Invalid data type set"},
    {0xA3183017, "Invalid data type set"},
    {0xA3182001,
     "Initialization not possible.Illegal initialization context or internal members uninitialized"},
    {0xA3182002,
     "Configuration not possible.Illegal configuration context or internal members not configured"},
    {0xA3182003,
     "Initialization of transfer tray has been failed.Check QvCOM object states and router memory"},
    {0xA3182004, "The analysis chain is incorrect.Check all OwnIDs and DestIDs"},
    {0xA3182005, "Not enough streams available.Adjust ST_RZT_TransferTray_InitPars"},
    {0xA3182006, "Memory could not be allocated dynamically.Check size of rotuer memory"},
    {0xA3182100, "Amount of periods can not be displayed in the configured buffer length"},
    {0xA3183008, "Amount of periods can not be displayed in the configured buffer length"},
    {0xA3182101, "Input size does not match to configured"},
    {0xA3182102, "Invalid number of oversamples configured, value has to be >= 1"},
    {0xA3182103, "Resolution cannot be 0"},
    {0xA3182104, "Invalid frequency.Frequency has to be > 0"},
    {0xA3183009, "Invalid frequency.Frequency has to be > 0"},
    {0xA3182105, "Samplerate has to be >= 1"},
    {0xA3182106, "BufferLength has to be >= 1"},
    {0xA3182107, "Number of periods has to be >= 1"},
    {0xA3182108, "Number of statistic buffers have to be >= 0"},
    {0xA3182109, "Invalid threshold configured"},
    {0xA3182110, "FFT - length has to be a power of 2"},
    {0xA3182111, "WindowLength has to be smaller than FFT - Length and >= 0"},
    {0xA3182112, "Bandwith has to be >= 1.0"},
    {0xA3182113, "Num of bands has to be >= 1 and <= GVL_RZT.cRZT_MbRMS_MaxBands"},
    {0xA3182114, "Num of bins has to be >= 1"},
    {0xA3182115, "Num of quantiles has to be >= 1 and <= cRZT_MaxQuantiles"},
    {0xA3182116, "Time lag generated by current transformer has to be >= 0"},
    {0xA3182117, "The selection is not valid"},
    {0xA3182118, "The configured cutoff frequency is 0 or < samplerate / 2"},
    {0xA3182119, "The configured window type is not valid"},
    {0xA3182120, "The configured filter order is not valid"},
    {0xA3183001, "Configuration has not been processed successfully"},
    {0xA3183002, "Null pointer was allocated"},
    {0xA3183003, "Input size is too low(0) or does not macht to initialized"},
    {0xA3183004, "Incoming multi array has illegal data type"},
    {0xA3183005, "Incoming multi array has illegal number of phases"},
    {0xA3183006, "The size of the incoming multiarray does not match to the configured buffer size"},
    {0xA3183007,
     "No multiarray available for result.Check analysis chain, task cycle times and the number of "
     "MultiArrays(usually at least 3 in each ring)"},
    {0xA3183010, "The value does not fit in the configured range"},
    {0xA3183011, "The frequency does not fit in the configured range"},
    {0xA3183012, "Timeout occured.Please check realtime capability"},
    {0xA3183013, "The amplitude does not fit in the configured range"},
    {0xA3183014, "Output size is too low(0) or does not macht to initialized"},
    {0xA3183015, "NaN value occured"},
    {0xA3183016, "The size of the output multiarray does not match to the configured buffer size"},
    {0xA3184001, "Error in Transition PREOP->SAFEOP"},
    {0xA3184002, "Error in Transition SAFEOP->OP"},
    {0xA3184003, "Error in Transition SAFEOP->OP: No Task assigned. Module will not be executed cyclically"},
    {0xA3184004, "Error in Transition OP->SAFEOP"},
    {0xA3184005, "Error in Transition SAFEOP->PREOP"},
    {0xA3184006, "Cyclic caller is assigned. Methods can not be called"},
    {0xA3184007, "Invalid object state"},
    {0xA3184008, "Invalid symbol size"},
    {0xA3184009, "Invalid data area number"},
};

constexpr FacilityRow kWeighingRows[] = {
    {0xA5331001, "Error in Transition PREOP->SAFEOP"},
    {0xA5331002, "Error in Transition SAFEOP->OP"},
    {0xA5331003, "Error in Transition SAFEOP->OP: No Task assigned. Module will not be executed cyclically"},
    {0xA5331004, "Error in Transition OP->SAFEOP"},
    {0xA5331005, "Error in Transition SAFEOP->PREOP"},
    {0xA5331006, "Cyclic caller is assigned. Methods can not be called"},
    {0xA5331007, "Invalid object state"},
    {0xA5331008, "Invalid symbol size"},
    {0xA5331009, "Invalid data area number"},
    {0xA5332001, "Memory could not be allocated dynamically. Check size of rotuer memory"},
    {0xA5333001, "Null pointer was allocated"},
    {0xA5334002, "Null pointer was allocated"},
    {0xA5333002, "Memory could not be allocated dynamically.Check size of rotuer memory"},
    {0xA5333003, "Cutoff must be greater than zero and smaller than Samplingrate/2"},
    {0xA5333004, "Samplingrate must be greater than zero"},
    {0xA5333005, "SamplesToFilter must be greater than zero"},
    {0xA5333008, "Order must be greater than zero and smaller than eleven"},
    {0xA5333009, "WindowLength must be greater than zero"},
    {0xA5333010, "Threshold must be equal or greater than zero"},
    {0xA5333011, "MaxStd must be equal or greater than zero"},
    {0xA5333012, "MaxWeightDeviation must be equal or greater than zero"},
    {0xA5333013, "ReferenceHigh must be greater than ReferenceLow"},
    {0xA5333014, "RawHigh must be greater than RawLow"},
    {0xA5333015, "RawHigh must be greater than RawLow. ReferenceHigh must be greater than ReferenceLow"},
    {0xA5333016, "RelativeWeightLimit must be greater or equal than zero and smaller than one"},
    {0xA5333017, "NotchFrequency must be greater than zero and smaller than fSamplingrate/2"},
    {0xA5334001, "Configuration has not been processed successfully"},
    {0xA5334003, "Input size is too low(0) or does not macht to initialized"},
    {0xA5334004, "Output size is too low(0) or does not macht to initialized"},
};

constexpr FacilityRow kAnalyticsRows[] = {
    {0xA2041001, "Error during initialization. No router memory available. Check size of router memory"},
    {0xA2041002, "Error in Transition PREOP->SAFEOP"},
    {0xA2041003, "Error in Transition SAFEOP->OP"},
    {0xA2041004, "Error in Transition SAFEOP->OP: No Task assigned. Module will not be executed cyclically"},
    {0xA2041005, "Error in Transition OP->SAFEOP"},
    {0xA2041006, "Error in Transition SAFEOP->PREOP"},
    {0xA2041007, "Error during initialization. Invalid object ID"},
    {0xA2041008, "Error during initialization. Invalid symbol name"},
    {0xA2041009, "Error during initialization. Invalid symbol size"},
    {0xA204100A, "Error during initialization. Invalid number of buffers"},
    {0xA204100B, "Error during initialization. Invalid data area number"},
    {0xA204100C, "Error during initialization. Invalid number of channels"},
    {0xA2042001, "Error during configuration. No router memory available. Check size of router memory"},
    {0xA2042002, "Error during configuration. A null pointer has been allocated"},
    {0xA2042003, "The configured DataType is not valid"},
    {0xA2042004, "The configured count mode is not valid"},
    {0xA2042005, "The configured integration mode is not valid"},
    {0xA2042006, "The configured histogram mode is not valid"},
    {0xA2042007, "The configured comparison operator is not valid"},
    {0xA2042008, "The configured teach mode is not valid"},
    {0xA2042009, "The configured logic operator is not valid"},
    {0xA204200A, "The configured mathematical operator is not valid"},
    {0xA204200B, "The configured startup behaviour is not valid"},
    {0xA204200C, "The configured bounds are not valid"},
    {0xA204200D, "The amount of configured values is not valid"},
    {0xA204200E, "The configured sample rate is not valid"},
    {0xA204200F, "The configured interval is not valid"},
    {0xA2042010, "The configured interval is too short"},
    {0xA2042011, "The amount of configured subsets is not valid"},
    {0xA2042012, "The amount of configured bins is not valid"},
    {0xA2042013, "The configured file path is not valid"},
    {0xA2042014, "The configured segment size is not valid"},
    {0xA2042015, "The configured timeout is not valid"},
    {0xA2042016, "The configured band mode is not valid"},
    {0xA2042017, "The configured length is not valid"},
    {0xA2042018, "The configured timer mode is not valid"},
    {0xA2042019, "The configured days of week are not valid"},
    {0xA204201A, "The configured threshold is not valid"},
    {0xA204201B, "The configured string compare mode is not valid"},
    {0xA204201C, "The configured gate mode is not valid"},
    {0xA204201D, "Error during configuration. Invalid symbol name"},
    {0xA204201E, "Error during configuration. Invalid symbol size"},
    {0xA204201F, "Error during configuration. Invalid number of buffers"},
    {0xA2042020, "Error during configuration. Invalid number of bands"},
    {0xA2042021, "Error during configuration. Invalid threshold order"},
    {0xA2042022, "Error during configuration. Missing initialization"},
    {0xA2042023, "Error during configuration. Invalid number of teach cycles"},
    {0xA2042024, "Error during configuration. Invalid parameter value"},
    {0xA2042025, "The configured sample mode is not valid"},
    {0xA2042026, "The configured initialization mode is not valid"},
    {0xA2042027, "The configured correlation mode is not valid"},
    {0xA2042028, "The configured window mode is not valid"},
    {0xA2042029, "The configured function typ is not valid"},
    {0xA204202A, "The configured scaling mode is not valid"},
    {0xA204202B, "The configured pareto mode is not valid"},
    {0xA2043001, "Error during runtime. No router memory available. Check size of router memory"},
    {0xA2043002, "Error during runtime. A null pointer has been allocated"},
    {0xA2043003, "Error during runtime. Invalid input size"},
    {0xA2043004, "Error during runtime. Invalid output size"},
    {0xA2043005, "Error during runtime. Division by zero"},
    {0xA2043006, "Error during runtime. Timestamp cannot be null"},
    {0xA2043007, "Error during runtime. Missing configuration"},
    {0xA2043008, "Error during runtime. Invalid state"},
    {0xA2043009, "Error during runtime. Cyclic caller is assigned. Methods can not be called"},
    {0xA204300A, "Error during runtime. Out of range"},
    {0xA204300B, "Error during runtime. Invalid header size"},
    {0xA204300C, "Error during runtime. Invalid file"},
    {0xA204300D, "Error during runtime. Invalid interval"},
    {0xA204300E, "Error during runtime. Symbol already assigned"},
    {0xA204300F, "Error during runtime. No stream helper assigned"},
    {0xA2043010, "Error during runtime. Invalid input channel"},
    {0xA2043011, "Error during runtime. Invalid data type"},
    {0xA2043012, "Error during runtime. Invalid unit"},
    {0xA2043013, "Error during runtime. Invalid output channel"},
    {0xA2043014, "Error during runtime. Invalid parameter set"},
    {0xA2043015, "Error during runtime. Invalid context"},
    {0xA2043016, "Error during runtime. NaN value occured"},
    {0xA2043017, "Error during runtime. Missing initialization"},
};

constexpr FacilityRow kAnalyticsVisionRows[] = {
    {0xA2051001, "Error during initialization. No router memory available. Check size of router memory"},
    {0xA2051002, "Error in Transition PREOP->SAFEOP"},
    {0xA2051003, "Error in Transition SAFEOP->OP"},
    {0xA2051004, "Error in Transition SAFEOP->OP: No Task assigned. Module will not be executed cyclically"},
    {0xA2051005, "Error in Transition OP->SAFEOP"},
    {0xA2051006, "Error in Transition SAFEOP->PREOP"},
    {0xA2051007, "Error during initialization. Invalid object ID"},
    {0xA2051008, "Error during initialization. Invalid symbol name"},
    {0xA2051009, "Error during initialization. Invalid symbol size"},
    {0xA205100A, "Error during initialization. Invalid number of buffers"},
    {0xA205100B, "Error during initialization. Invalid data area number"},
    {0xA205100C, "Error during initialization. Invalid number of channels"},
    {0xA2052001, "Error during configuration. No router memory available. Check size of router memory"},
    {0xA2052002, "Error during configuration. A null pointer has been allocated"},
    {0xA2052003, "The configured DataType is not valid"},
    {0xA2052004, "The configured comparison operator is not valid"},
    {0xA2052005, "The configured bounds are not valid"},
    {0xA2052006, "The amount of configured bins is not valid"},
    {0xA2052007, "The configured file path is not valid"},
    {0xA2052008, "The configured threshold is not valid"},
    {0xA2052009, "The configured symbol size is not valid"},
    {0xA205200A, "The configured filter size is not valid"},
    {0xA2053001, "Error during runtime. No router memory available. Check size of router memory"},
    {0xA2053002, "Error during runtime. A null pointer has been allocated"},
    {0xA2053003, "Error during runtime. Missing initialization"},
    {0xA2053004, "Error during runtime. Missing configuration"},
    {0xA2053005, "Error during runtime. Invalid data type"},
    {0xA2053006, "Error during runtime. NaN value occured"},
    {0xA2053007, "Error during runtime. File not found"},
};

template <std::size_t N>
const char* Lookup(const FacilityRow (&rows)[N], std::uint32_t value, const char* fallback) noexcept {
    for (const FacilityRow& row : rows) {
        if (row.value == value)
            return row.text;
    }
    return fallback;
}

}  // namespace

const char* ConditionMonitoringHResultText(std::uint32_t hresult) noexcept {
    return Lookup(kConditionMonitoringRows, hresult, "Unkown condition monitoring library error");
}

const char* FilterHResultText(std::uint32_t hresult) noexcept {
    return Lookup(kFilterRows, hresult, "Unknown filter library error");
}

const char* PowerMonitoringHResultText(std::uint32_t hresult) noexcept {
    return Lookup(kPowerMonitoringRows, hresult, "Unknown power monitoring library error");
}

const char* WeighingHResultText(std::uint32_t hresult) noexcept {
    return Lookup(kWeighingRows, hresult, "Unknown weighing library error");
}

const char* AnalyticsHResultText(std::uint32_t hresult) noexcept {
    return Lookup(kAnalyticsRows, hresult, "Unknown analytics library error");
}

const char* AnalyticsVisionHResultText(std::uint32_t hresult) noexcept {
    return Lookup(kAnalyticsVisionRows, hresult, "Unknown analytics vision error");
}

const char* FacilityHResultText(std::uint32_t hresult) noexcept {
    switch (HResultFacility(hresult)) {
        case kFacilityConditionMonitoring:
            return ConditionMonitoringHResultText(hresult);
        case kFacilityFilter:
            return FilterHResultText(hresult);
        case kFacilityPowerMonitoring:
            return PowerMonitoringHResultText(hresult);
        case kFacilityWeighing:
            return WeighingHResultText(hresult);
        case kFacilityAnalytics:
            return AnalyticsHResultText(hresult);
        case kFacilityAnalyticsVision:
            return AnalyticsVisionHResultText(hresult);
        default:
            return nullptr;
    }
}

const FacilityTableSize* FacilityTableSizes(std::uint32_t* count) noexcept {
    static constexpr FacilityTableSize kSizes[] = {
        {kFacilityConditionMonitoring, std::size(kConditionMonitoringRows)},
        {kFacilityFilter, std::size(kFilterRows)},
        {kFacilityPowerMonitoring, std::size(kPowerMonitoringRows)},
        {kFacilityWeighing, std::size(kWeighingRows)},
        {kFacilityAnalytics, std::size(kAnalyticsRows)},
        {kFacilityAnalyticsVision, std::size(kAnalyticsVisionRows)},
    };
    *count = static_cast<std::uint32_t>(std::size(kSizes));
    return kSizes;
}

}  // namespace QvMeasSrv::Detail
