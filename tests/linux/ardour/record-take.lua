-- Headless Ardour, step 1: a 48 kHz session with one stereo track holding one take.
-- The Dummy backend records silence; the test then puts its own drum loop into the
-- take's files, so Ardour plays our audio from its own session.
--   ardour7-lua record-take.lua SESSION_DIR SESSION_NAME SECONDS
io.stdout:setvbuf("no")

-- Lua keeps references to session objects (tracks, processors) until it is collected.
-- Collected after close_session(), they are destroyed against a freed Session and
-- corrupt the heap: drop them first.
local function releaseAndClose()
  collectgarbage()
  collectgarbage()
  close_session()
end
local dir, name, seconds = arg[1], arg[2], tonumber(arg[3])
assert(dir and name and seconds, "usage: record-take.lua SESSION_DIR SESSION_NAME SECONDS")

assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no Dummy backend")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the Dummy backend did not start")
assert(create_session(dir, name, 48000), "could not create the session")

local track = Session:new_audio_track(2, 2, nil, 1, "Drums", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
sleep(seconds)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep(1)
track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)
Session:disable_record(false, false)
assert(track:playlist():n_regions() == 1, "no take was recorded")
print(string.format("take %d %d", Session:current_start_sample(), Session:current_end_sample()))
Session:save_state("", false, false, false, false, false)
track = nil
releaseAndClose()
