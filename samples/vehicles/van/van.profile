# A made-up electric van: samples/vehicles/van/README.md tells its messages.
dbc = van.dbc
steering = SteeringSensor.SteerAngle   # degrees at the wheel, big endian, signed
steering-full-scale = 540              # 1.5 turns either way
palstance = SteeringSensor.SteerRate   # degrees/s
throttle = Pedals.AccelPos             # percent
throttle-full-scale = 100
brake = Brakes.Pressure                # bar, on a 29-bit identifier
brake-full-scale = 60
record = Brakes.Temp, Pedals.BrakeSwitch, BatteryStatus.PackVoltage, BatteryStatus.PackCurrent, BodyInfo.Speed, BodyInfo.Odometer
