-- Headless Ardour, step 1 of the LV2 test: a 48 kHz session with a stereo drum track and
-- a mono kick track, one take each. The Dummy backend records silence; the test then puts
-- its own audio into the takes' files.
--   ardour7-lua record-takes.lua SESSION_DIR SESSION_NAME SECONDS
io.stdout:setvbuf("no")
local dir, name, seconds = arg[1], arg[2], tonumber(arg[3])
assert(dir and name and seconds, "usage: record-takes.lua SESSION_DIR SESSION_NAME SECONDS")
assert(AudioEngine:set_backend("None (Dummy)", "", ""), "no Dummy backend")
AudioEngine:set_sample_rate(48000)
assert(AudioEngine:start(false) == 0, "the Dummy backend did not start")
assert(create_session(dir, name, 48000), "could not create the session")
local drums = Session:new_audio_track(2, 2, nil, 1, "Drums", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local kick = Session:new_audio_track(1, 2, nil, 1, "Kick", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
for _, t in ipairs({drums, kick}) do t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup) end
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
sleep(seconds)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep(1)
for _, t in ipairs({drums, kick}) do t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup) end
Session:disable_record(false, false)
print(string.format("take %d %d", Session:current_start_sample(), Session:current_end_sample()))
Session:save_state("", false, false, false, false, false)
drums, kick = nil, nil
-- Lua keeps references to session objects until it is collected; collected after
-- close_session(), they would be destroyed against a freed Session.
collectgarbage()
collectgarbage()
close_session()
