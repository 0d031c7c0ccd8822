/*
 * Implements the modulator command, from choosing a board to printing the result. It picks a board
 * entry from the device list, claims and opens that board, and checks that its FPGA is configured.
 * It then reads the front-end description to learn the modulator kind, and reads the stored
 * modulation and output records into a ModulatorSettings. Without set, it prints those settings,
 * the core status lamps and the RF bitrate, as text or as JSON. With set, it validates the words,
 * initialises the core, applies and stores each changed record, then reads the output back to
 * confirm an RF lock.
 */
#include "zemctl/ModulatorCommand.h"

#include "qvapi/Board.h"
#include "qvapi/BoardManager.h"
#include "qvapi/DeviceList.h"
#include "zemctl/BoardAccess.h"
#include "zemctl/JsonWriter.h"
#include "zemctl/RegsCommand.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace zemctl {

namespace {

using namespace qvapi::source;

// Why the board's last front-end command failed, as one line.
std::string failureReason(CQVBoard& board)
{
    // The DVB source error is preferred when it is nonzero; otherwise the board's last error
    // string is used, and that string may be null.
    std::string reason;
    if (board.GetDVBSourceError() != 0) {
        reason = board.GetDVBSourceErrorString();
    } else if (const char* last = board.GetLastErrorString()) {
        reason = last;
    }
    // Trailing line breaks are dropped and inner ones become spaces, so the reason fits inside the
    // one-line "zemctl: ..." messages built around it.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r'))
        reason.pop_back();
    for (char& c : reason)
        if (c == '\n' || c == '\r')
            c = ' ';
    // An empty reason falls back to a fixed sentence, so a message never ends in a bare colon.
    return reason.empty() ? "the modulator core refused it or could not be reached" : reason;
}

std::string hex32(std::uint32_t value)
{
    // "0x", eight hex digits and the terminator need 11 bytes, well inside the 16.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", value);
    return text;
}

// A setting value as JSON: numbers as numbers, the level in dBm, everything else as text.
void writeSettingValue(JsonWriter& json, const std::string& key, const std::string& value)
{
    // The level text from words() has one decimal, as in -20.5, so it is read as a floating
    // number.
    if (key == "level") {
        json.value(std::strtod(value.c_str(), nullptr));
        return;
    }
    std::int64_t number = 0;
    const char* end = value.data() + value.size();
    // Only a string that is wholly an integer becomes a number. "6900000" and "-36000000" do,
    // while "1/2" stops after the 1 and "qam64" fails at once, so both stay text. An empty string
    // is kept as text too.
    const auto [ptr, ec] = std::from_chars(value.data(), end, number);
    if (!value.empty() && ec == std::errc() && ptr == end)
        json.value(number);
    else
        json.value(value);
}

} // namespace

std::vector<std::string> statusFlagNames(ModulatorKind kind, std::uint32_t status)
{
    // Each lamp pairs a bit position in the core status word with the label the page shows.
    struct Lamp {
        unsigned bit;
        const char* name;
    };
    static const std::vector<Lamp> terrestrial = {
        {0, "In Sync"}, {2, "TS Overflow"}, {3, "204 Pck Size"}, {8, "Modulator Underflow"}};
    static const std::vector<Lamp> cable = {{0, "In Sync"}, {2, "TS Overflow"}, {3, "204 Pck Size"}};
    static const std::vector<Lamp> satellite = {
        {0, "TS In Sync"}, {1, "TS 204 pck size"}, {2, "TS Overflow"}, {3, "TS Sync Error"}};
    static const std::vector<Lamp> isdbt = {{0, "In Sync"}, {1, "Sync error"}, {2, "TS Overflow"}, {3, "204 Pck Size"}};
    // ATSC, and any kind not tested below, uses the terrestrial list.
    const std::vector<Lamp>* lamps = &terrestrial;
    if (kind == ModulatorKind::Cable)
        lamps = &cable;
    else if (kind == ModulatorKind::Satellite)
        lamps = &satellite;
    else if (kind == ModulatorKind::Isdbt)
        lamps = &isdbt;
    std::vector<std::string> names;
    // Names come out in table order. For the cable list, a status of 0x5 sets bits 0 and 2 and
    // gives In Sync and TS Overflow.
    for (const Lamp& lamp : *lamps)
        if (status & (1u << lamp.bit))
            names.emplace_back(lamp.name);
    return names;
}

int ModulatorCommand::run(std::ostream& out, std::ostream& err) const
{
    CQvDeviceList list;
    CQvBoardManager::Instance()->GetDeviceList(list);
    // The listing is collected from the same device list that the claim uses below. Any problem
    // with the requested board comes back as choice.error or as a missing entry.
    const BoardChoice choice = RegsCommand::choose(BoardListing::collect(list), m_options.board);
    if (!choice.error.empty() || !choice.entry) {
        err << "zemctl: " << choice.error << '\n';
        return kExitFailure;
    }
    const std::string name = describeBoard(*choice.entry);
    // The claim is taken before the board is opened and is held for the rest of run; the claim
    // object itself words the refusal.
    BoardClaim claim(list, choice.entry->params);
    if (!claim.take()) {
        err << "zemctl: " << claim.refusal(name) << '\n';
        return kExitFailure;
    }
    // The lease opens the board and yields null when it cannot.
    BoardLease lease(choice.entry->params);
    CQVBoard* board = lease.get();
    if (!board) {
        err << "zemctl: " << name << " cannot be opened\n";
        return kExitFailure;
    }
    // Every later failure prints one line and exits with kExitFailure through this helper.
    const auto fail = [&](const std::string& what) {
        err << "zemctl: " << what << '\n';
        return kExitFailure;
    };
    if (!board->IsUSBFPGAProgrammed())
        return fail("the FPGA of " + name +
                    " is not configured, so its modulator core does not answer (qvusbd loads the image its "
                    "configuration names when the board arrives)");

    // The record is zeroed first, so the name and limits are defined even if the call fills only
    // part of it.
    DVBSOURCEDESCRIPTION description{};
    if (!board->DvbSource(kDescription, &description))
        return fail(name + " has no modulator");
    // strnlen bounds the name by its array, so a name that fills the array without a terminator is
    // still read within it.
    const std::string sourceName(description.name, ::strnlen(description.name, sizeof(description.name)));
    const std::optional<ModulatorKind> kind = modulatorKindOfSource(sourceName);
    if (!kind)
        return fail(name + " has no modulator (its front end is " + sourceName + ")");

    // The buffer size depends on the kind, so the kind must be known before the stored modulation
    // can be read.
    std::vector<std::uint8_t> modulation(ModulatorSettings::modulationRecordSize(*kind));
    if (!board->DvbSource(kReadStoredModulation, modulation.data()))
        return fail("the stored modulation settings of " + name + " cannot be read: " + failureReason(*board));
    RFIFOUTPUT output{};
    if (!board->DvbSource(kReadStoredOutput, &output))
        return fail("the stored output settings of " + name + " cannot be read: " + failureReason(*board));
    ModulatorSettings settings(*kind, std::move(modulation), output);

    if (!m_options.set) {
        std::uint32_t status = 0;
        // A failed status read is kept as a flag rather than ending the command. Text mode then
        // prints the reason, and JSON gets a null status and an empty flag array.
        const bool statusRead = board->DvbSource(kCoreStatus, &status) != FALSE;
        // The RF bitrate is read in both output forms, and its call has no failure check.
        const std::uint32_t bitrate = board->GetDVBSOurceRfBitrate();
        if (m_options.json) {
            JsonWriter json;
            json.beginObject();
            json.key("board").value(choice.entry->number);
            json.key("displayName").value(choice.entry->displayName);
            json.key("standard").value(modulatorKindName(*kind));
            json.key("source").value(sourceName);
            json.key("settings").beginObject();
            // The settings appear in the same key order as in the text form: the standard's
            // fields, then the output keys.
            for (const auto& [key, value] : settings.words()) {
                json.key(key);
                writeSettingValue(json, key, value);
            }
            json.endObject();
            json.key("status");
            if (statusRead)
                json.value(status);
            else
                json.null();
            json.key("statusFlags").beginArray();
            if (statusRead)
                for (const std::string& flag : statusFlagNames(*kind, status))
                    json.value(flag);
            json.endArray();
            json.key("rfBitrate").value(bitrate);
            json.endObject();
            out << json.str();
        } else {
            out << "Modulator of " << name << ": " << modulatorKindName(*kind) << " (" << sourceName << ")\n";
            out << "Start-up settings:\n";
            for (const auto& [key, value] : settings.words())
                out << key << '=' << value << '\n';
            if (statusRead) {
                std::string flags;
                for (const std::string& flag : statusFlagNames(*kind, status))
                    flags += (flags.empty() ? "" : ", ") + flag;
                out << "Core status: " << hex32(status) << (flags.empty() ? "" : " (" + flags + ")") << '\n';
            } else {
                out << "Core status: not readable (" << failureReason(*board) << ")\n";
            }
            out << "RF bitrate: " << bitrate << " bit/s\n";
        }
        out.flush();
        // The exit code follows the stream state after the flush, so a failed write to the output
        // gives kExitFailure.
        return out ? kExitOk : kExitFailure;
    }

    std::string error;
    // Bad words are a usage error. They stop the command before any board command of the set path
    // is sent, so the board is untouched.
    if (!settings.apply(m_options.words, OutputLimits::of(description), error)) {
        err << "zemctl: modulator: " << error << '\n';
        return kExitUsage;
    }
    // A new process has no front-end state yet (SAW offset, LO control): the initialisation
    // programs the core and the front end from the stored settings as the station does after
    // loading the FPGA, and the new values go on top of that.
    if (!board->DvbSource(kInitialise, nullptr))
        return fail("the modulator of " + name + " could not be initialised from its stored settings: " +
                    failureReason(*board) + "; nothing was changed");
    // Each changed record is applied to the running core first and stored as a start-up setting
    // only after the core accepted it, so a refused record is never stored.
    if (settings.modulationChanged()) {
        if (!board->DvbSource(kApplyModulation, settings.modulation().data()))
            return fail("the modulator of " + name + " did not take the modulation settings: " + failureReason(*board) +
                        "; nothing was stored");
        if (!board->DvbSource(kStoreModulation, settings.modulation().data()))
            return fail("the modulation settings run on " + name +
                        " but could not be stored as start-up settings: " + failureReason(*board));
    }
    if (settings.outputChanged()) {
        // A copy is passed because the call takes a writable pointer. It is refreshed from
        // settings before the store, so anything the apply call wrote into it is not what gets
        // stored.
        RFIFOUTPUT record = settings.output();
        if (!board->DvbSource(kApplyOutput, &record))
            return fail(std::string("the modulator of ") + name +
                        " did not take the output settings: " + failureReason(*board) +
                        (settings.modulationChanged() ? "; the modulation settings were applied and stored" : "") +
                        "; the output settings were not stored");
        record = settings.output();
        if (!board->DvbSource(kStoreOutput, &record))
            return fail("the output settings run on " + name +
                        " but could not be stored as start-up settings: " + failureReason(*board));
    }
    // The output is read back even when only the modulation changed.
    RFIFOUTPUT now{};
    if (!board->DvbSource(kReadOutput, &now))
        return fail("the output of " + name + " cannot be read back: " + failureReason(*board));
    // Mode 1 is rf, as in words(); in IF mode no lock or frequency is checked.
    const bool rf = settings.output().mode == 1;
    // RF counts as set only when the core reports a nonzero status at exactly the requested
    // frequency. For example, asking for 474000000 Hz and reading back 474000001 fails even while
    // locked.
    if (rf && (now.status == 0 || now.rfFrequency != settings.output().rfFrequency))
        return fail("the RF output of " + name + " is not locked at " + std::to_string(settings.output().rfFrequency) +
                    " Hz (it reports " + (now.status ? "locked" : "unlocked") + " at " +
                    std::to_string(now.rfFrequency) + " Hz)");

    out << "Modulator of " << name << " set: " << modulatorKindName(*kind) << '\n';
    for (const auto& [key, value] : settings.words())
        out << key << '=' << value << '\n';
    // The RF part includes the frequency only when locked; the IF frequency is always printed.
    out << "Output now: "
        << (rf ? (now.status ? "RF locked at " + std::to_string(now.rfFrequency) + " Hz" : std::string("RF"))
               : std::string("IF"))
        << ", IF " << now.ifFrequency << " Hz\n";
    out.flush();
    return out ? kExitOk : kExitFailure;
}

} // namespace zemctl
