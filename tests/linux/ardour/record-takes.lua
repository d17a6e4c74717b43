-- Headless Ardour, step 1: a 48 kHz session with one track per TRACK:CHANNELS argument
-- (stereo outputs each), one take on each. The Dummy backend records silence; the test
-- then puts its own audio into the takes' files, so Ardour plays our audio from its own
-- session.
--   ardour7-lua record-takes.lua SESSION_DIR SESSION_NAME SECONDS TRACK:CHANNELS...
local session = dofile(debug.getinfo(1, "S").source:match("^@(.*)/") .. "/session.lua")
local dir, name, seconds = arg[1], arg[2], tonumber(arg[3])
local layout = {}
for i = 4, #arg do
  local track, channels = string.match(arg[i], "^(.+):(%d+)$")
  assert(track, "bad track " .. arg[i])
  layout[#layout + 1] = {name = track, channels = tonumber(channels)}
end
assert(dir and name and seconds and #layout > 0,
  "usage: record-takes.lua SESSION_DIR SESSION_NAME SECONDS TRACK:CHANNELS...")

session.startDummy()
assert(create_session(dir, name, 48000), "could not create the session")

local tracks = {}
for _, t in ipairs(layout) do
  tracks[#tracks + 1] = Session:new_audio_track(t.channels, 2, nil, 1, t.name, ARDOUR.PresentationInfo.max_order,
                                                ARDOUR.TrackMode.Normal, true):front()
end
for _, t in ipairs(tracks) do t:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup) end
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
sleep(seconds)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
sleep(1)
for _, t in ipairs(tracks) do t:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup) end
Session:disable_record(false, false)
for i, t in ipairs(tracks) do
  assert(t:playlist():n_regions() == 1, "no take was recorded on " .. layout[i].name)
end
print(string.format("take %d %d", Session:current_start_sample(), Session:current_end_sample()))
Session:save_state("", false, false, false, false, false)
tracks = nil
session.releaseAndClose()
