-- Headless Ardour, step 2 of the LV2 test: load the session, insert FenrowDesigner.lv2 on
-- the drum track, load a factory preset from Ardour's preset list, feed the kick track to
-- the plug-in's sidechain through a pre-fader send, automate one parameter and save.
--   ardour7-lua insert-lv2.lua SESSION_DIR SESSION_NAME PRESET_URI NAME=T1:V1,T2:V2
-- NAME is the parameter's name as Ardour lists it; T in seconds, V in the port's units.
local session = dofile(debug.getinfo(1, "S").source:match("^@(.*)/") .. "/../../linux/ardour/session.lua")
local dir, name, presetUri, ramp = arg[1], arg[2], arg[3], arg[4] or "none"
assert(dir and name and presetUri, "missing arguments")
local symbol, t1, v1, t2, v2 = string.match(ramp, "^(.-)=([^:]+):([^,]+),([^:]+):(.+)$")
t1, v1, t2, v2 = tonumber(t1), tonumber(v1), tonumber(t2), tonumber(v2)
assert(ramp == "none" or (symbol and t1 and v1 and t2 and v2), "bad ramp " .. ramp)

session.load(dir, name)
local rate = Session:nominal_sample_rate()
print(string.format("session rate %d block %d", rate, Session:get_block_size()))

local drums = assert(Session:route_by_name("Drums"), "no drum track")
local kick = assert(Session:route_by_name("Kick"), "no kick track")
local proc = ARDOUR.LuaAPI.new_plugin(Session, "urn:fenrow-audio:FenrowDesigner", ARDOUR.PluginType.LV2, "")
assert(not proc:isnil(), "Ardour does not know urn:fenrow-audio:FenrowDesigner (LV2_PATH)")
assert(drums:add_processor_by_index(proc, 0, nil, true) == 0, "could not insert the plug-in")
local insert = proc:to_insert()
local plugin = insert:plugin(0)
local info = plugin:get_info()
print(string.format("plugin name=%s maker=%s inputs=%d outputs=%d", plugin:name(), plugin:maker(),
  info.n_inputs:n_audio(), info.n_outputs:n_audio()))

-- The control inputs, in Ardour's order, by name; remember the automated one.
local names, automated, automatedId = {}, nil, nil
local n = 0
for i = 0, plugin:parameter_count() - 1 do
  if plugin:parameter_is_control(i) and plugin:parameter_is_input(i) then
    names[#names + 1] = plugin:parameter_label(i)
    if plugin:parameter_label(i) == symbol then automated, automatedId = n, i end
    n = n + 1
  end
end
print("parameters " .. table.concat(names, "|"))

-- Factory presets: Ardour lists the bundle's pset:Preset resources by URI and label.
local listed = 0
for i = 1, 30 do
  local record = plugin:preset_by_uri(string.format("urn:fenrow-audio:FenrowDesigner:preset:%02d", i))
  if record then
    listed = listed + 1
    if i == 1 or i == 30 then print(string.format("preset %02d label=%s", i, record.label)) end
  end
end
print(string.format("presets listed=%d", listed))
local preset = plugin:preset_by_uri(presetUri)
assert(preset, "Ardour lists no preset " .. presetUri)
assert(plugin:load_preset(preset), "Ardour could not load preset " .. presetUri)
print(string.format("preset uri=%s label=%s", preset.uri, preset.label))

-- Sidechain: the kick track, pre-fader, into the plug-in's sidechain input, and not to
-- the master bus.
local pi = proc:to_plugininsert()
if pi:sidechain_input():isnil() then assert(drums:add_sidechain(proc), "Ardour could not add a sidechain") end
local sc = pi:sidechain_input()
assert(not sc:isnil(), "no sidechain input")
local send = ARDOUR.LuaAPI.new_send(Session, kick, kick:amp())
assert(not send:isnil(), "no send")
local sendIo = send:to_send():output()
-- The kick is mono: its one send port feeds both sidechain inputs.
assert(sendIo:n_ports():n_audio() == 1 and sc:n_ports():n_audio() == 2, "unexpected sidechain ports")
for c = 0, 1 do
  assert(sendIo:nth(0):connect(sc:nth(c):name()) == 0, "could not connect the send")
end
kick:output():disconnect_all(nil)
print(string.format("sidechain inputs=%d", sc:n_ports():n_audio()))

-- One parameter automated: two points (the value is V1 before T1 and V2 after T2), a
-- straight line in the port's units between them, played back. No guard points and no
-- initial point. Ardour evaluates a lane at each cycle's start converted to musical time
-- and rounded to its tick (1/1920 beat); at 187.5 bpm a tick is 8 samples at 48 kHz, so
-- every cycle start is on a tick and the lane's value there is exact.
local al, cl, pd, control
if ramp ~= "none" then
  local tm = Temporal.TempoMap.fetch_writable()
  tm:set_tempo(Temporal.Tempo(187.5, 187.5, 4), Temporal.timepos_t(0))
  Temporal.TempoMap.update(tm)
  tm = nil
  assert(automated, "no control input named " .. symbol)
  al, cl, pd = ARDOUR.LuaAPI.plugin_automation(proc, automated)
  assert(not al:isnil(), "no automation list for " .. symbol)
  cl:add(Temporal.timepos_t(math.floor(t1 * rate + 0.5)), v1, false, false)
  cl:add(Temporal.timepos_t(math.floor(t2 * rate + 0.5)), v2, false, false)
  control = pi:to_automatable():automation_control(
    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, automatedId), false)
  assert(not control:isnil(), "no automation control for " .. symbol)
  control:set_automation_state(ARDOUR.AutoState.Play)
  print(string.format("automation %s points=%d range=%g..%g", symbol, cl:size(), pd.lower, pd.upper))
end

local values = {}
for i = 0, n - 1 do values[#values + 1] = string.format("%.4f", ARDOUR.LuaAPI.get_processor_param(proc, i, true)) end
print("values " .. table.concat(values, " "))

Session:save_state("", false, false, false, false, false)
print("saved")
drums, kick, proc, insert, plugin, info, preset, pi, sc, send, sendIo, al, cl, pd, control = nil
session.releaseAndClose()
